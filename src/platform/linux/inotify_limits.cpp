/*
 * Builds the texts that report a reached inotify limit. The number is read from the limit's proc
 * file unless a test limit is set. When neither gives a number, it is left out of the text.
 */
#include "platform/linux/inotify_limits.hpp"

#include <fstream>
#include <optional>

namespace platform {
namespace {

std::optional<std::size_t> read_limit(const char* file) {
  std::size_t limit = 0;
  // A missing file, or one that holds no number, gives none.
  if (std::ifstream(file) >> limit) return limit;
  return std::nullopt;
}

// "the system's limit of 8192 folder watches per user is reached"; a test's limit stands for the
// system's.
std::string limit_reached(const char* what, const char* file, std::size_t test_limit) {
  auto limit = test_limit > 0 ? std::optional(test_limit) : read_limit(file);
  std::string text = "the system's limit of ";
  // With no number the text reads "the system's limit of folder watches per user is reached".
  if (limit) text += std::to_string(*limit) + " ";
  return text + what + " per user is reached";
}

std::string watches_limit_reached() {
  return limit_reached("folder watches", "/proc/sys/fs/inotify/max_user_watches",
                       inotify_test_limits().watches.load());
}

}  // namespace

// One instance for the process, made on first use; its atomic members may be set by a test while
// notifier threads read them.
InotifyTestLimits& inotify_test_limits() {
  static InotifyTestLimits limits;
  return limits;
}

// For example, left_out 3 and tree "/a/in" give the watches text, then "; 3 folders below /a/in
// are not watched and are found by the periodic scan (raise ...)".
std::string watch_table_full_text(std::size_t left_out, const std::filesystem::path& tree) {
  return watches_limit_reached() + "; " + std::to_string(left_out) + " folders below " +
         tree.string() +
         " are not watched and are found by the periodic scan (raise "
         "fs.inotify.max_user_watches to watch them all)";
}

std::string folder_watch_table_full_text() {
  return watches_limit_reached() + " (raise fs.inotify.max_user_watches)";
}

// Reads max_user_instances, or the instances test limit, in place of the watches limit.
std::string notifier_limit_text() {
  return limit_reached("folder watchers", "/proc/sys/fs/inotify/max_user_instances",
                       inotify_test_limits().instances.load()) +
         " (raise fs.inotify.max_user_instances)";
}

}  // namespace platform
