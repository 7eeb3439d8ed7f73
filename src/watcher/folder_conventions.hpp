#pragma once
// Where a workflow's files go: the mirror of a file's subfolder below the output, originals and
// error folders, the failed file with its note, and the input subfolders a file leaves empty.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/utc_time.hpp"

namespace watcher {

// The folder names between `folder_in` and the file, joined by "/"; empty for a file directly in
// the input folder, one outside it, or one whose path climbs with "..".
std::string compute_relative_subdir(const std::filesystem::path& path, std::string_view folder_in);

// `base` with each non-empty "/"-separated piece of `relative_subdir` appended.
std::filesystem::path subdir_join(std::string_view base, std::string_view relative_subdir);

// Moves a failed file into the error folder's mirror and writes "<name>.log" beside it. An
// earlier failed file of the same name is kept: the new one takes "name (2).ext" and so on.
void move_to_error(const std::filesystem::path& path, std::string_view folder_error,
                   std::string_view name, std::string_view relative_subdir,
                   std::string_view message);

// Removes the input subfolders, up to the input folder itself, that hold nothing but
// operating-system metadata once the file at `path` has gone. A symbolic link is neither removed
// nor entered: when the file's way down passes through one, nothing is pruned.
void prune_empty_subdirs(const std::filesystem::path& path, std::string_view relative_subdir);

// Operating-system metadata: "._x", .DS_Store and friends, Thumbs.db, desktop.ini.
bool is_os_cruft(std::string_view name);

// The content of an error note.
std::string error_note(std::string_view message, util::UtcTime now);

// The first of "name", "stem (2).ext", "stem (3).ext", ... that names nothing in `folder`. Notes
// do not count: a file whose move failed keeps replacing its one note on each try.
std::string free_error_name(const std::filesystem::path& folder, std::string_view name);

}  // namespace watcher
