#pragma once
// A server in a child process, so its threads and memory stay out of a benchmark's figures.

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

// Runs a server in a child process: `serve` starts it there and answers its address, which is
// handed to the parent; the server then runs until the parent ends the child.
inline ChildServer start_child(const std::function<std::string()>& serve) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto url = serve() + "\n";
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

// A fake server; `configure` sets it up in the child before its address is handed to the parent.
inline ChildServer start_child_server(
    const std::function<void(testsupport::FakeServer&)>& configure) {
  return start_child([&configure] {
    static testsupport::FakeServer server;  // lives until the child ends
    configure(server);
    return server.url();
  });
}

}  // namespace bench
