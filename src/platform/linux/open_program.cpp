#include "platform/open_program.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "util/text_forms.hpp"

extern char** environ;

namespace platform {

const char* const kOpenProgram = "xdg-open";

std::expected<void, std::string> start_open_program(const std::string& target) {
  char* argv[] = {const_cast<char*>(kOpenProgram), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  int err = posix_spawnp(&pid, kOpenProgram, nullptr, nullptr, argv, environ);
  if (err != 0) return std::unexpected(util::os_error_text(err));
  // Nobody reads its exit status; reap it so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace platform
