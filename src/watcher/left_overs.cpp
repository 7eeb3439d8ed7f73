/*
 * Finds and removes temporary files whose owning program instance no longer runs. It either checks
 * one path met by a scan or walks a whole folder tree.
 */
#include "watcher/left_overs.hpp"

#include "platform/processes.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "watcher/path_text.hpp"

namespace fs = std::filesystem;

namespace watcher {

bool is_left_over(std::string_view name) {
  auto owner = util::temp_file_owner(name);
  // A name with no owner id is not a temporary file, so it is never a left-over.
  return owner && !platform::is_running_instance(*owner);
}

void remove_if_left_over(const fs::path& path) {
  if (!is_left_over(file_name_text(path))) return;
  std::error_code ec;
  // symlink_status keeps a link with a temporary name from being followed, so its target is never
  // removed.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  // A failure (a read-only folder) is met again at the next scan; the name is never uploaded.
  if (fs::remove(path, ec)) {
    util::watcher_log().info("Removed left-over temporary file {}", debug_path(path));
  }
}

void remove_left_overs(const fs::path& folder, const std::function<bool()>& stopping) {
  if (folder.empty()) return;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // An error when opening or advancing the iterator ends the walk quietly.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (stopping && stopping()) return;
    if (util::temp_file_owner(file_name_text(it->path()))) remove_if_left_over(it->path());
  }
}

}  // namespace watcher
