#include "watcher/folder_relations.hpp"

#include <algorithm>

#include "platform/file_identity.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

fs::path without_trailing_separator(fs::path path) {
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

fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return without_trailing_separator((ec ? path : absolute).lexically_normal());
}

}  // namespace

fs::path real_folder(const fs::path& path) {
  const fs::path normal = absolute_normal(path);
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? normal : without_trailing_separator(real.lexically_normal());
}

FolderPlace place_of(const fs::path& folder) {
  FolderPlace place;
  place.normal = absolute_normal(folder);
  place.real = real_folder(folder);
  place.identity = identity_of(place.real);
  for (fs::path up = place.real; up.has_relative_path();) {
    up = up.parent_path();
    if (auto identity = identity_of(up)) place.above.push_back(*identity);
  }
  return place;
}

bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool one_folder(const FolderPlace& a, const FolderPlace& b) {
  if (a.normal == b.normal || a.real == b.real) return true;
  return a.identity && a.identity == b.identity;
}

bool lies_inside(const FolderPlace& inner, const FolderPlace& outer) {
  if (strictly_within(inner.normal, outer.normal) || strictly_within(inner.real, outer.real)) {
    return true;
  }
  // Another way into `outer` (a bind mount of it) above `inner`.
  return outer.identity && !one_folder(inner, outer) &&
         std::ranges::find(inner.above, *outer.identity) != inner.above.end();
}

}  // namespace watcher
