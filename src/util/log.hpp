#pragma once
// The program's logging: one logger per target ("app_lib", "app_lib::watcher") at level Info,
// each record written to standard output and to "Tavrelund Connect.log" in the log folder as
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
// in UTC. The file never grows past 40000 bytes: a record that would take a non-empty file past
// that size deletes it and starts a new one; a file already that large at start is replaced.
// Loggers work before init_logging_in (standard output only). The "app_lib" logger is also spdlog's
// default logger, which the modules below app (the runtime, the shell) log through.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

namespace util {

inline constexpr const char* kLogFileName = "Tavrelund Connect.log";
inline constexpr std::uintmax_t kMaxLogFileSize = 40000;

// Opens the log file in `folder` (created owner-only when missing; made owner-only when others may
// write into it, which is logged). The file is owner-only too. Later calls move the file elsewhere.
void init_logging_in(const std::filesystem::path& folder);
// Logs what util::close_open_folder did to `folder`: nothing when it left the folder as it was.
void log_folder_closing(const std::filesystem::path& folder,
                        const std::expected<std::optional<unsigned>, std::string>& outcome);
// The file records go to now (empty before init or when it could not be opened).
std::filesystem::path log_file_path();

spdlog::logger& app_log();      // target "app_lib"
spdlog::logger& watcher_log();  // target "app_lib::watcher"

}  // namespace util
