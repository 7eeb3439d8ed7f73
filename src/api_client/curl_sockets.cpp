/*
 * Installs a socket-opening callback on an easy handle so curl's sockets come from the platform's
 * close-on-exec opener.
 */
#include "api_client/curl_sockets.hpp"

#include "platform/descriptors.hpp"

namespace api_client {
namespace {

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  int fd =
      platform::open_socket_close_on_exec(address->family, address->socktype, address->protocol);
  // A negative descriptor becomes CURL_SOCKET_BAD, which curl takes as a failed socket.
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

void open_sockets_close_on_exec(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
}

}  // namespace api_client
