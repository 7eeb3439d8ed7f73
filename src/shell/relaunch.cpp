#include "shell/relaunch.hpp"

#include <spdlog/spdlog.h>

#include "platform/restart.hpp"

namespace shell {

void relaunch() {
  // The default logger is the program's own: what it holds must reach the file before the exec.
  spdlog::default_logger()->flush();
  auto error = platform::restart_program();
  spdlog::error("restart failed: {}", error);
}

}  // namespace shell
