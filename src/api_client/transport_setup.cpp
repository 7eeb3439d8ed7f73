/*
 * Applies one TransportSetup to a curl easy handle: fixed options for signals, socket inheritance,
 * redirects and TLS verification, then the caller's protocol list, CA file, connect time-out and
 * progress callback.
 */
#include "api_client/transport_setup.hpp"

#include "api_client/curl_sockets.hpp"

namespace api_client {

void set_up_transport(CURL* easy, const TransportSetup& setup) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  open_sockets_close_on_exec(easy);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, setup.protocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!setup.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, setup.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(setup.connect_timeout.count()));
  // Without NOPROGRESS set to 0, curl never calls the progress callback.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, setup.on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, setup.progress_data);
}

}  // namespace api_client
