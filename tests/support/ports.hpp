#pragma once
// Ports a test holds, never a number chosen first and bound later: a test server binds port 0 and
// says what it got, and a child process binds port 0 and shows it in its own sockets.
//
//   testsupport::RefusingPort dead;  // dead.url(): "http://127.0.0.1:<port>", every connection
//                                    // to it refused for the life of the value
//   auto port = testsupport::wait_for_listening_port(pid, 60s);  // the port the child listens on

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>

namespace testsupport {

// A close-on-exec TCP socket bound to a port of its own on 127.0.0.1 (port 0 asked, so the system
// picks one nobody holds), not yet listening. The caller closes `fd`.
struct LoopbackSocket {
  int fd = -1;
  int port = 0;
};
std::expected<LoopbackSocket, std::string> bind_loopback();

// A port on 127.0.0.1 bound but never listened on: connecting is refused at once, and nothing
// else can bind it while the value lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The TCP port child `pid` listens on, read from its own open sockets, once it listens. Fails
// when the child ends first or does not listen within `limit`, a guard against a hang.
std::expected<int, std::string> wait_for_listening_port(pid_t pid, std::chrono::milliseconds limit);

}  // namespace testsupport
