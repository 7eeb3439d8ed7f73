#pragma once
// The mirror of a file's subfolder below the output, originals and error folders, and the input
// subfolders that a file leaves empty.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace watcher {

struct WatchContext;

// The folder names between `folder_in` and the file, joined by "/"; empty for a file directly in
// the input folder, one outside it, or one whose path climbs with "..".
std::string compute_relative_subdir(const std::filesystem::path& path, std::string_view folder_in);

// `base` with each non-empty "/"-separated piece of `relative_subdir` appended.
std::filesystem::path subdir_join(std::string_view base, std::string_view relative_subdir);

// The folders that pruning keeps besides the file's own input folder: the input folder of every
// workflow. None (the workflows cannot be read) keeps every folder.
using KeptFolders = std::optional<std::vector<std::string>>;

// The input folders of the workflows, asked of the context's port.
KeptFolders kept_folders(const WatchContext& context);

// Removes the input subfolders, up to the input folder itself, that hold nothing but
// operating-system metadata once the file at `path` has gone. A symbolic link is neither removed
// nor entered: when the file's way down passes through one, nothing is pruned. The climb stops at
// the first folder that is one of `kept`: removing it would end that workflow's watch.
void prune_empty_subdirs(const std::filesystem::path& path, std::string_view relative_subdir,
                         const KeptFolders& kept = std::vector<std::string>{});

// Operating-system metadata: "._x", .DS_Store and friends, Thumbs.db, desktop.ini.
bool is_os_cruft(std::string_view name);

}  // namespace watcher
