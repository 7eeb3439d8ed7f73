#include "platform/open_program.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/descriptors.hpp"
#include "util/os_error_text.hpp"

extern char** environ;

namespace platform {

const char* const kOpenProgram = "xdg-open";

namespace {

// Every file that a search of the path tries for `name`, in order, as execvp tries them.
std::vector<std::string> search_path(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return {std::string(name)};
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    auto colon = folders.find(':');
    auto folder = folders.substr(0, colon);
    out.push_back(folder.empty() ? std::string(name)
                                 : std::string(folder) + "/" + std::string(name));
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return out;
}

// The child between fork and exec: nothing but system calls. Only standard input, output and
// error reach the program (and the browser or file manager it starts), and it runs with the usual
// descriptor limit. A start that fails reports its errno through `report`.
[[noreturn]] void exec_child(const std::vector<const char*>& candidates, char* const argv[],
                             int report) {
  restore_descriptor_limit();
  mark_close_on_exec_from(3);
  int error = ENOENT;
  bool denied = false;
  for (const char* candidate : candidates) {
    ::execve(candidate, argv, environ);
    if (errno == EACCES) {
      denied = true;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV &&
               errno != ETIMEDOUT) {
      error = errno;
      denied = false;
      break;
    }
  }
  if (denied) error = EACCES;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::expected<void, std::string> start_open_program(const std::string& target) {
  char* argv[] = {const_cast<char*>(kOpenProgram), const_cast<char*>(target.c_str()), nullptr};
  // A spawn cannot set the child's limits, so it is a fork; all it needs is made before it.
  const auto files = search_path(kOpenProgram);
  std::vector<const char*> candidates;
  for (const auto& file : files) candidates.push_back(file.c_str());
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(util::os_error_text(errno));
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(candidates, argv, report[1]);
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(util::os_error_text(fork_error));
  }
  // The report's end closes at the exec: nothing to read then.
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Nobody reads its exit status; reap it so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    return std::unexpected(util::os_error_text(child_error));
  }
  return {};
}

}  // namespace platform
