/*
 * Lets each periodic scan bring back a lost watch on one folder. missing_ lets the first scan
 * without the folder run and skips later ones, and failure_told_ logs a failing re-watch once
 * until one succeeds.
 */
#include "watcher/watch_again.hpp"

#include <filesystem>

#include "util/log.hpp"

namespace fs = std::filesystem;

namespace watcher {

WatchAgain::WatchAgain(std::weak_ptr<platform::ChangeNotifier> notifier, std::string folder,
                       bool recursive)
    : notifier_(std::move(notifier)), folder_(std::move(folder)), recursive_(recursive) {}

bool WatchAgain::before_scan() {
  auto notifier = notifier_.lock();
  if (!notifier) return false;  // the watch is being dropped
  if (notifier->watching(folder_)) {
    missing_ = false;
    return true;
  }
  auto& log = util::watcher_log();
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) {
    // The first scan that finds the folder gone still goes on, so it can report the absence.
    if (!missing_) {
      missing_ = true;
      return true;
    }
    log.debug("periodic scan: {} is still missing", folder_);
    return false;
  }
  missing_ = false;
  if (auto watched = notifier->watch(folder_, recursive_); !watched) {
    if (!failure_told_) log.error("Failed to watch {}: {}", folder_, watched.error());
    failure_told_ = true;
    return true;
  }
  failure_told_ = false;
  log.info("Watching {} again", folder_);
  return true;
}

}  // namespace watcher
