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
  // Only standard input, output and error reach the child (and the browser or file manager it
  // starts): none of our files or sockets, whether or not they are close-on-exec.
  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
    return std::unexpected(util::os_error_text(err));
  }
  int err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  if (err == 0) err = posix_spawnp(&pid, kOpenProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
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
