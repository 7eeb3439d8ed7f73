#pragma once
// The shell's log records go to the program's logger of the target "app_lib" once the program
// has registered it, so they reach the log file; before that to the library's default logger.

#include <spdlog/spdlog.h>

namespace shell {

inline spdlog::logger& shell_log() {
  if (auto logger = spdlog::get("app_lib")) return *logger;
  return *spdlog::default_logger_raw();
}

}  // namespace shell
