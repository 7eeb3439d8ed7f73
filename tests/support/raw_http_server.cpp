/*
 * Serves one connection at a time on a loopback port with a fixed status and body, keeping each
 * request's head exactly as received. The constructor binds, listens and starts serve on a thread.
 * The destructor shuts the listening socket down, which makes accept fail and the loop return,
 * then joins. heads_ is shared with the test thread under mutex_.
 */
#include "support/raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/ports.hpp"

namespace testsupport {

RawHttpServer::RawHttpServer(int status, std::string body)
    : status_(status), body_(std::move(body)) {
  auto bound = bind_loopback();
  if (!bound || ::listen(bound->fd, 16) != 0) throw std::runtime_error("raw server: cannot listen");
  listener_ = bound->fd;
  port_ = bound->port;
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void RawHttpServer::serve() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // shut down
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    // Reads until the blank line that ends the head; five seconds of silence or a closed
    // connection stops it, and then nothing is recorded or sent.
    while (head_end == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
      head_end = data.find("\r\n\r\n");
    }
    if (head_end != std::string::npos) {
      // The head keeps its final blank line; body bytes already read are not kept.
      std::string head = data.substr(0, head_end + 4);
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      // Connection: close matches the single exchange each connection carries.
      std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: " +
                          "application/json\r\nContent-Length: " + std::to_string(body_.size()) +
                          "\r\nConnection: close\r\n\r\n" + body_;
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client see the answer before the socket goes; read whatever body it still sends.
    pollfd p{fd, POLLIN, 0};
    // Drains until the client closes, fails, or stays silent for a second.
    while (::poll(&p, 1, 1000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }
}

std::vector<std::string> RawHttpServer::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

// Skips the request line, then takes each line up to its first colon until the blank line: 'GET /
// HTTP/1.1\r\nHost: a\r\nX-B: c\r\n\r\n' gives Host and X-B. at() throws for an index not yet
// recorded.
std::vector<std::string> RawHttpServer::header_names(std::size_t index) const {
  std::string head = heads().at(index);
  std::vector<std::string> names;
  std::size_t at = head.find("\r\n") + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == at || end == std::string::npos) break;
    std::string line = head.substr(at, end - at);
    names.push_back(line.substr(0, line.find(':')));
    at = end + 2;
  }
  return names;
}

}  // namespace testsupport
