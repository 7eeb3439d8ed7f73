#pragma once
// A fake server in a child process, so its threads and memory stay out of a benchmark's figures.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/fake_server.hpp"

namespace bench {

struct ChildServer {
  std::string url;
  pid_t pid = -1;

  void stop() const {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// `configure` sets up the server in the child before its address is handed to the parent.
inline ChildServer start_child_server(
    const std::function<void(testsupport::FakeServer&)>& configure) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    testsupport::FakeServer server;
    configure(server);
    auto url = server.url() + "\n";
    if (write(fds[1], url.data(), url.size()) < 0) _exit(1);
    close(fds[1]);
    pause();  // until the parent ends it
    _exit(0);
  }
  close(fds[1]);
  std::string url;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') url += c;
  close(fds[0]);
  return {url, child};
}

}  // namespace bench
