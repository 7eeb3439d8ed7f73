/*
 * Describes each folder text as a FolderPlace: its absolute normal form, the real path of its
 * nearest existing folder, and, for each existing folder on that real path, its device and inode
 * with the way down from it. one_folder and lies_inside try the texts first and then these
 * identities, so a link or bind mount reaching one folder under another spelling still matches.
 */
#include "watcher/folder_relations.hpp"

#include <algorithm>

#include "platform/file_identity.hpp"
#include "platform/folder_paths.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

fs::path without_trailing_separator(fs::path path) {
  // "a/b/" has no filename, so its parent "a/b" is taken; a root like "/" has no relative path and
  // stays.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

std::optional<FolderPlace::Identity> identity_of(const fs::path& path) {
  auto identity = platform::file_identity(path);
  if (!identity) return std::nullopt;
  return FolderPlace::Identity{identity->device, identity->inode};
}

bool strictly_within(const fs::path& path, const fs::path& folder) {
  return path != folder && within(path, folder);
}

fs::path absolute_normal(const fs::path& path) { return platform::comparable_folder(path); }

}  // namespace

fs::path real_folder(const fs::path& path) {
  const fs::path normal = absolute_normal(path);
  std::error_code ec;
  // On any error the lexically normal absolute form stands in for the real path.
  fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? normal : without_trailing_separator(real.lexically_normal());
}

FolderPlace place_of(const fs::path& folder) {
  FolderPlace place;
  place.normal = absolute_normal(folder);
  place.real = real_folder(folder);
  place.identity = identity_of(place.real);
  fs::path below;
  // For /x/y/z the ways are from z (below empty), y ("z"), x ("y/z") and / ("x/y/z"), each only
  // where that folder exists; the root is added before the loop stops.
  for (fs::path up = place.real;; up = up.parent_path()) {
    if (auto identity = identity_of(up)) place.ways.push_back({*identity, below});
    if (!up.has_relative_path()) break;
    below = below.empty() ? up.filename() : up.filename() / below;
  }
  return place;
}

bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  // Compared by component, not by text: "/a/bc" is not within "/a/b".
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool one_folder(const FolderPlace& a, const FolderPlace& b) {
  if (a.normal == b.normal || a.real == b.real) return true;
  // The same way down from one existing folder (a bind mount of it, or of a folder above it).
  return !a.ways.empty() && !b.ways.empty() && a.ways.front() == b.ways.front();
}

bool lies_inside(const FolderPlace& inner, const FolderPlace& outer) {
  if (strictly_within(inner.normal, outer.normal) || strictly_within(inner.real, outer.real)) {
    return true;
  }
  // Another way into `outer`'s nearest existing folder above `inner`.
  if (outer.ways.empty()) return false;
  // With outer's nearest way (D, "m"), an inner way (D, "m/n") lies inside; (D, "m") alone does
  // not.
  const auto& [folder, below] = outer.ways.front();
  return std::ranges::any_of(inner.ways, [&](const FolderPlace::Way& way) {
    return way.folder == folder && strictly_within(way.below, below);
  });
}

}  // namespace watcher
