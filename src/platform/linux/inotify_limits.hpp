#pragma once
// The system's per-user inotify limits in the texts that name them, and the lower limits that
// tests put in their place so they can meet a full table without filling the real one.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// 0: the system's own limit.
struct InotifyTestLimits {
  std::atomic<std::size_t> watches{0};    // folder watches per notifier
  std::atomic<std::size_t> instances{0};  // notifiers per process
};
InotifyTestLimits& inotify_test_limits();

// The watch table is full: the folders of `tree` left out are found by the scans only.
std::string watch_table_full_text(std::size_t left_out, const std::filesystem::path& tree);
// The watch table is full before the folder itself could be watched.
std::string folder_watch_table_full_text();
// No further notifier can be made.
std::string notifier_limit_text();

}  // namespace platform
