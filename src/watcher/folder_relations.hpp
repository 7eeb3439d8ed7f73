#pragma once
// Whether two folders are one, or one lies inside the other, however their texts are spelled: by
// their absolute, lexically normal forms, by the real path of the nearest existing folder of each,
// and by device and inode where they exist (a link, a bind mount).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace watcher {

// A folder as these comparisons see it, read from the disk once.
struct FolderPlace {
  using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

  // An existing folder at or above it, and the way down from there.
  struct Way {
    Identity folder;
    std::filesystem::path below;  // empty for the folder itself
    bool operator==(const Way&) const = default;
  };

  std::filesystem::path normal;      // absolute, lexically normal, no trailing separator
  std::filesystem::path real;        // the real path of its nearest existing folder, the rest below
  std::optional<Identity> identity;  // of the folder itself, where it exists
  std::vector<Way> ways;             // from each existing folder of `real`, the nearest first
};

FolderPlace place_of(const std::filesystem::path& folder);

// The real path of the nearest existing folder of `path`, the rest of it below, lexically normal.
std::filesystem::path real_folder(const std::filesystem::path& path);

// `path` is `folder` or lies below it, both absolute and lexically normal; compared by components.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder);

bool one_folder(const FolderPlace& a, const FolderPlace& b);

// `inner` lies below `outer`, not being `outer` itself.
bool lies_inside(const FolderPlace& inner, const FolderPlace& outer);

}  // namespace watcher
