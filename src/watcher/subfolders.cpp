/*
 * Converts between a file's path and its subfolder below the input folder, and removes the
 * subfolders a processed file leaves empty. compute_relative_subdir gives that subfolder as text,
 * and subdir_join lays it onto another base folder. prune_empty_subdirs climbs from the file's
 * folder toward the input folder and stops at links, workflow input folders, real content or any
 * failure; on the way it clears only OS cruft and left-over temporaries.
 */
#include "watcher/subfolders.hpp"

#include <algorithm>
#include <vector>

#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/utf8.hpp"
#include "watcher/folder_relations.hpp"
#include "watcher/left_overs.hpp"
#include "watcher/path_text.hpp"
#include "watcher/watch_context.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

// Path components compared the way paths are: "a//b/" is a, b; an inner "." is dropped.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    auto text = part.string();
    // A trailing separator iterates as an empty element, skipped here.
    if (text.empty()) continue;
    // Only a leading "." is kept, so "./in" still differs from "in".
    if (text == "." && !out.empty()) continue;
    out.push_back(std::move(text));
  }
  return out;
}

// Whether `folder` or one of the `levels` - 1 folders above it is a symbolic link: such a folder
// and everything below it lie behind the link, outside the input folder's own tree.
bool behind_a_link(fs::path folder, unsigned levels) {
  for (unsigned i = 0; i < levels && !folder.empty(); ++i) {
    std::error_code ec;
    if (fs::is_symlink(folder, ec)) return true;
    folder = folder.parent_path();
  }
  return false;
}

}  // namespace

std::string compute_relative_subdir(const fs::path& path, std::string_view folder_in) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  auto below = components(parent);
  auto base = components(fs::path(folder_in));
  // A parent shorter than the input folder, or one differing in any component, is not below it and
  // answers empty.
  if (base.size() > below.size()) return {};
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (below[i] != base[i]) return {};
  }
  std::string out;
  // Example: "/in/a/b/f.txt" under "/in" gives parent parts "/", "in", "a", "b", and the base's
  // two parts leave "a/b".
  for (std::size_t i = base.size(); i < below.size(); ++i) {
    const auto& part = below[i];
    // A ".." would lead the mirrored path out of its base folder, so such a path gets no
    // subfolder.
    if (part == "..") return {};
    if (part == "." || part == "/") continue;
    if (!out.empty()) out += '/';
    // Bytes that are not UTF-8 are replaced here; mirror_subdir recovers their original form.
    out += lossy_utf8(part);
  }
  return out;
}

fs::path subdir_join(std::string_view base, std::string_view relative_subdir) {
  fs::path out(base);
  std::size_t start = 0;
  // The <= lets the piece after the last '/' be joined, and end > start skips the empty pieces of
  // "a//b" or a trailing '/'.
  while (start <= relative_subdir.size()) {
    auto end = relative_subdir.find('/', start);
    if (end == std::string_view::npos) end = relative_subdir.size();
    if (end > start) out /= fs::path(relative_subdir.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_os_cruft(std::string_view name) {
  // Every name beginning "._" counts as cruft, whatever follows.
  if (name.size() >= 2 && name.starts_with("._")) return true;
  for (auto exact : {".DS_Store", ".Trashes", ".fseventsd", ".directory", ".Spotlight-V100"}) {
    if (name == exact) return true;
  }
  // Lower case: ASCII, and the Kelvin sign, the one other letter that lowers into these names.
  std::string lower;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // i then skips the sign's two further bytes; any other byte that is not ASCII is copied
    // unchanged.
    if (name.substr(i, 3) == "\xE2\x84\xAA") {
      lower += 'k';
      i += 2;
      continue;
    }
    char c = name[i];
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower == "thumbs.db" || lower == "ehthumbs.db" || lower == "desktop.ini";
}

KeptFolders kept_folders(const WatchContext& context) {
  auto folders = context.port->input_folders();
  // Without the list of input folders no folder can be known to be kept, so pruning is skipped
  // altogether.
  if (!folders) {
    util::watcher_log().debug("Nothing is pruned: {}", folders.error());
    return std::nullopt;
  }
  return std::move(*folders);
}

void prune_empty_subdirs(const fs::path& path, std::string_view relative_subdir,
                         const KeptFolders& kept) {
  // levels bounds the climb: "a/b" gives 2, so at most the file's folder and its parent are
  // removed.
  unsigned levels = 0;
  for (const auto& piece : components(fs::path(relative_subdir))) {
    if (piece != "/") ++levels;
  }
  // A file directly in the input folder has nothing to prune.
  if (levels == 0 || !kept) return;
  fs::path folder = path.parent_path();
  if (folder.empty()) return;
  if (behind_a_link(folder, levels)) {
    util::watcher_log().debug("Stop pruning at {}: symbolic link", debug_path(folder));
    return;
  }
  std::vector<FolderPlace> kept_places;
  for (const auto& in : *kept) {
    if (!in.empty()) kept_places.push_back(place_of(in));
  }
  for (unsigned i = 0; i < levels; ++i) {
    const FolderPlace here = place_of(folder);
    // A folder that one_folder matches to any workflow's input folder stops the climb, even when
    // it is empty.
    if (std::ranges::any_of(kept_places,
                            [&](const FolderPlace& in) { return one_folder(here, in); })) {
      util::watcher_log().debug("Stop pruning at {}: input folder of a workflow",
                                debug_path(folder));
      return;
    }
    std::vector<fs::path> cruft;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be listed is kept as though it held content.
    if (ec) {
      util::watcher_log().debug("Stop pruning at {}: contains real content", debug_path(folder));
      return;
    }
    // A listing error ends the loop early; fs::remove below then fails on a folder that still
    // holds entries.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      auto name = file_name_text(it->path());
      // A temporary file that a killed run left is no content; one still being written is.
      if (it->is_symlink(type_ec) || fs::is_directory(it->path(), type_ec) || name.empty() ||
          (!is_os_cruft(name) && !is_left_over(name))) {
        util::watcher_log().debug("Stop pruning at {}: contains real content", debug_path(folder));
        return;
      }
      cruft.push_back(it->path());
    }
    // Cruft is removed only once the whole listing has passed, so a folder with content loses
    // nothing.
    for (const auto& file : cruft) {
      if (is_os_cruft(file_name_text(file))) {
        fs::remove(file, ec);
      } else {
        remove_if_left_over(file);
      }
    }
    // A failed removal, such as of a folder that gained an entry meanwhile, ends the climb.
    fs::remove(folder, ec);
    if (ec) {
      util::watcher_log().debug("remove_dir failed for {}: {}", debug_path(folder),
                                util::os_error_text(ec));
      return;
    }
    util::watcher_log().debug("Pruned empty subdir {}", debug_path(folder));
    folder = folder.parent_path();
    if (folder.empty()) return;
  }
}

}  // namespace watcher
