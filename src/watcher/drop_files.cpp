/*
 * Copies dropped files and folder trees into a workflow's input folder. copy_dropped sorts each
 * path into a file or a folder and checks its name and where it lies. Folders go through
 * copy_tree, which keeps a stack of resolved folders in CopyBounds and refuses links leading back
 * into them or into the destination. Every copy checks the stopping callback, and failures are
 * logged, not returned.
 */
#include "watcher/drop_files.hpp"

#include <vector>

#include "platform/file_moves.hpp"
#include "util/guarded.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "watcher/folder_relations.hpp"
#include "watcher/path_text.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

struct CopyBounds {
  std::vector<fs::path> copying;  // the resolved folders on the way down from the dropped one
  fs::path destination_root;      // resolved
  std::function<bool()> stopping;
};

// An empty callback means that no stop has been asked for.
bool stopped(const std::function<bool()>& stopping) { return stopping && stopping(); }

// Copies one file in pieces through a hidden name beside the target, so that a run uploading the
// file of that name keeps reading its own version and sees a new file at the path afterwards.
std::error_code copy_one(const fs::path& source, const fs::path& target,
                         const std::function<bool()>& stopping) {
  return platform::copy_file_in_pieces(source, target, true, stopping);
}

// A copy stopped by the quit is no failure to log.
bool worth_logging(const std::error_code& ec) { return ec && ec != std::errc::operation_canceled; }

std::uint32_t copy_tree(const fs::path& source, const fs::path& destination, CopyBounds& bounds) {
  std::error_code ec;
  // A destination that cannot be made ends this subtree with no files counted.
  fs::create_directories(destination, ec);
  if (ec) {
    util::watcher_log().error("Failed to create {}: {}", debug_path(destination),
                              util::os_error_text(ec));
    return 0;
  }
  fs::directory_iterator it(source, ec);
  if (ec) {
    util::watcher_log().warn("Cannot read {}: {}", debug_path(source), util::os_error_text(ec));
    return 0;
  }
  // Pushed only after both checks pass, so that every push meets the pop at the end.
  bounds.copying.push_back(real_folder(source));
  std::uint32_t count = 0;
  // The loop ends on a read error, at the end of the folder, or on a stop; the entries already
  // copied stay.
  for (; !ec && it != fs::directory_iterator() && !stopped(bounds.stopping); it.increment(ec)) {
    auto entry = it->path();
    // Its own bytes: two names that differ only where they are not UTF-8 are two files.
    auto name = file_name_bytes(entry);
    if (name.starts_with('.')) continue;
    auto target = destination / name;
    std::error_code type_ec;
    // is_directory follows symbolic links, so a link to a folder is resolved and checked like a
    // folder.
    if (fs::is_directory(entry, type_ec)) {
      auto real = real_folder(entry);
      // Refused when the resolved folder holds the destination or lies inside it, or when it
      // equals a folder on the way down. Copying /a into /a/copy would otherwise reach /a/copy
      // again and again.
      bool loops = within(bounds.destination_root, real) || within(real, bounds.destination_root);
      for (const auto& folder : bounds.copying) loops = loops || real == folder;
      if (loops) {
        util::watcher_log().warn("Not following {}: it leads back into the folders being copied",
                                 debug_path(entry));
        continue;
      }
      count += copy_tree(entry, target, bounds);
    } else if (fs::is_regular_file(entry, type_ec)) {
      auto copy_ec = copy_one(entry, target, bounds.stopping);
      if (worth_logging(copy_ec)) {
        util::watcher_log().error("Failed to copy {}: {}", debug_path(entry),
                                  util::os_error_text(copy_ec));
      }
      // A stopped or failed copy is not counted.
      if (!copy_ec) ++count;
    }
  }
  bounds.copying.pop_back();
  return count;
}

}  // namespace

std::uint32_t copy_dir_recursive(const fs::path& source, const fs::path& destination,
                                 const std::function<bool()>& stopping) {
  CopyBounds bounds;
  bounds.stopping = stopping;
  std::error_code ec;
  fs::create_directories(destination, ec);  // so that it resolves; a failure shows below
  // Resolves the destination once it exists, giving the form that the loop checks compare against.
  bounds.destination_root = real_folder(destination);
  return copy_tree(source, destination, bounds);
}

std::uint32_t copy_dropped(const fs::path& folder_in, bool recursive,
                           const std::vector<std::string>& paths,
                           const std::function<bool()>& stopping) {
  std::uint32_t count = 0;
  for (const auto& text : paths) {
    // `stopping` is called directly here, so it must hold a callable.
    if (stopping()) break;  // quitting: the rest is not copied
    fs::path path(text);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      auto name = file_name_bytes(path);
      if (name.empty()) continue;
      auto target = folder_in / name;
      auto copy_ec = copy_one(path, target, stopping);
      if (worth_logging(copy_ec)) {
        util::watcher_log().error("Failed to copy dropped file {}: {}", debug_path(path),
                                  util::os_error_text(copy_ec));
      } else if (!copy_ec) {
        util::watcher_log().info("Copied dropped file to IN: {}", debug_path(target));
        ++count;
      }
    } else if (fs::is_directory(path, ec)) {
      if (!recursive) {
        util::watcher_log().warn(
            "Dropped folder {} ignored (workflow is not set to watch subfolders)",
            debug_path(path));
        continue;
      }
      auto name = file_name_bytes(path);
      // A root, or a path that ends in a separator such as "/data/", has no name to give the copy.
      if (name.empty()) {
        util::watcher_log().warn("Dropped folder {} refused: it has no name of its own",
                                 debug_path(path));
        continue;
      }
      // Refused when the input folder lies inside the dropped folder, since the copy would then
      // land inside its own source.
      if (within(real_folder(folder_in), real_folder(path))) {
        util::watcher_log().warn("Dropped folder {} refused: it holds the input folder",
                                 debug_path(path));
        continue;
      }
      auto destination = folder_in / name;
      count += copy_dir_recursive(path, destination, stopping);
      // Logged after the tree copy whatever its count, which is 0 when every file failed or a stop
      // came first.
      util::watcher_log().info("Copied dropped folder {} → {}", debug_path(path),
                               debug_path(destination));
    }
  }
  return count;
}

}  // namespace watcher
