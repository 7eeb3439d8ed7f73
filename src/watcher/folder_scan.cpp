#include "watcher/folder_scan.hpp"

#include "platform/file_identity.hpp"
#include "platform/open_writers.hpp"
#include "util/debug_text.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/runtime.hpp"
#include "util/timing.hpp"
#include "watcher/left_overs.hpp"
#include "watcher/path_claim.hpp"
#include "watcher/path_text.hpp"
#include "watcher/process_file.hpp"
#include "watcher/subfolders.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

constexpr unsigned kMaxScanDepth = 10;

// Runs one claimed file and then gives its claim back, whatever happened.
asio::awaitable<void> processing_task(WatchContext context, PathClaim claim,
                                      std::string relative_subdir) {
  // Held in the body, so that the claim goes as the run ends.
  const PathClaim held = std::move(claim);
  try {
    co_await process_file(context, held.path(), relative_subdir);
  } catch (const std::exception& e) {
    util::watcher_log().error("Processing of {} failed: {}", debug_path(held.path()), e.what());
  }
}

// A writer that pauses longer than the size check keeps the file open meanwhile. Such a file is
// left alone: its close is notified as a modify, and the next scan meets it too. Where the system
// cannot tell, the size check alone decides.
bool being_written(const fs::path& path) {
  return platform::open_writers(path) == platform::OpenWriters::Some;
}

}  // namespace

void scan_directory(const WatchContext& context, std::string_view folder, std::string_view label) {
  std::uint32_t count = 0;
  if (context.recursive) {
    FolderWalk walk(context);
    scan_recursive(context, fs::path(folder), count, 0, walk);
  } else {
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) {
      util::watcher_log().error("{} scan: cannot read {}: {}", label, folder,
                                util::os_error_text(ec));
      return;
    }
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (context.port->runtime().stopping()) return;  // quitting
      std::error_code type_ec;
      if (!fs::is_regular_file(it->path(), type_ec)) continue;
      remove_if_left_over(it->path());
      try_process_path(context, it->path());
      ++count;
    }
  }
  if (count > 0) {
    util::watcher_log().info("{} scan of {}: {} file(s) considered (recursive={})", label, folder,
                             count, context.recursive);
  }
}

void scan_recursive(const WatchContext& context, const fs::path& folder, std::uint32_t& count,
                    unsigned depth, FolderWalk& walk) {
  if (depth > kMaxScanDepth) {
    util::watcher_log().warn("scan_recursive: max depth {} reached at {}, skipping deeper",
                             kMaxScanDepth, debug_path(folder));
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    util::watcher_log().warn("scan_recursive: cannot read {}: {}", debug_path(folder),
                             util::os_error_text(ec));
    return;
  }
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (context.port->runtime().stopping()) return;  // quitting
    auto path = it->path();
    auto name = file_name_text(path);
    if (!name.empty() && name.starts_with('.')) {
      remove_if_left_over(path);
      continue;
    }
    if (is_os_cruft(name)) continue;
    std::error_code type_ec;
    if (fs::is_directory(path, type_ec)) {
      if (walk.enter(path)) scan_recursive(context, path, count, depth + 1, walk);
    } else if (fs::is_regular_file(path, type_ec)) {
      try_process_path(context, path);
      ++count;
    }
  }
}

void try_process_path(const WatchContext& context, const fs::path& path, Seen seen) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;

  auto name = file_name_text(path);
  if (name.starts_with('.') || name.ends_with(".tmp") || name.ends_with(".part")) return;
  if (is_os_cruft(name)) return;

  {
    auto set = context.in_flight->lock();
    if (!set || (*set)->contains(path)) return;
  }

  auto before = platform::file_identity(path);
  if (!before || before->size == 0) return;
  if (context.processed->is_remembered(path, *before)) return;
  // Spares the wait for a file still being written; the test after it is the one that counts.
  // The kernel tells of a writer's close a moment before it stops counting the writer, so right
  // after a change a writer may still be seen that is gone.
  if (seen == Seen::Listed && being_written(path)) return;
  // A quit during the wait claims nothing.
  auto& runtime = context.port->runtime();
  if (runtime.wait_unless_stopping(util::timing().size_stability_wait)) return;
  auto after = platform::file_identity(path);
  if (!after || after->size != before->size) return;
  if (being_written(path)) return;

  auto claim = PathClaim::take(context.in_flight, path);
  if (!claim) return;
  // A run remembers its file before it gives the claim back, so this test, unlike the early one,
  // cannot miss a run that ended during the wait.
  if (context.processed->is_remembered(path, *after)) return;

  auto relative_subdir = compute_relative_subdir(path, context.folder_in);
  util::watcher_log().info("Processing file: {} (relativeSubdir={})", debug_path(path),
                           util::debug_text(relative_subdir));
  runtime.spawn(processing_task(context, std::move(*claim), relative_subdir));
}

}  // namespace watcher
