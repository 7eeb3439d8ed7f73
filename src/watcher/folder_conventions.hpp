#pragma once
// Where a workflow's files go: the mirror of a file's subfolder below the output, originals and
// error folders, the failed file with its note, and the input subfolders a file leaves empty.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.hpp"
#include "util/utc_time.hpp"

namespace watcher {

// The folder names between `folder_in` and the file, joined by "/"; empty for a file directly in
// the input folder, one outside it, or one whose path climbs with "..".
std::string compute_relative_subdir(const std::filesystem::path& path, std::string_view folder_in);

// `base` with each non-empty "/"-separated piece of `relative_subdir` appended.
std::filesystem::path subdir_join(std::string_view base, std::string_view relative_subdir);

// Whether another file than the one `uploaded` names (a newer version saved over it) is at `path`
// now; logs it when so. A file that is gone is no other file.
bool changed_meanwhile(const std::filesystem::path& path,
                       const std::optional<platform::FileIdentity>& uploaded);

// How a failed file's move to the error folder went.
enum class ErrorMove {
  Moved,    // it and its note are in the error folder
  Changed,  // a different file is at its path now: left there, no note
  Failed,   // it stays where it was; its note is written all the same
  Stopped,  // the quit ended a copy across file systems: it stays, no note
};

// Moves a failed file into the error folder's mirror and writes "<name>.log" beside it. An
// earlier failed file of the same name is kept: the new one takes "name (2).ext" and so on. Names
// too long for the file system are shortened. `uploaded` is the file's identity when its run
// began: another file found at `path` (a newer version saved over it) is left for a run of its
// own. A copy across file systems asks `stopping` between its pieces.
ErrorMove move_to_error(const std::filesystem::path& path, std::string_view folder_error,
                        std::string_view name, std::string_view relative_subdir,
                        std::string_view message,
                        const std::optional<platform::FileIdentity>& uploaded,
                        const std::function<bool()>& stopping = {});

// Removes the input subfolders, up to the input folder itself, that hold nothing but
// operating-system metadata once the file at `path` has gone. A symbolic link is neither removed
// nor entered: when the file's way down passes through one, nothing is pruned.
void prune_empty_subdirs(const std::filesystem::path& path, std::string_view relative_subdir);

// Operating-system metadata: "._x", .DS_Store and friends, Thumbs.db, desktop.ini.
bool is_os_cruft(std::string_view name);

// The content of an error note.
std::string error_note(std::string_view message, util::UtcTime now);

// Offers `take` the first of "name", "stem (2).ext", "stem (3).ext", ... that names nothing in
// `folder`, each shortened to at most `limit` bytes; while `take` answers that the name was taken
// meanwhile (by another run), the next free one. `take` must refuse to replace, so two runs never
// end on one name. Answers the name offered last.
std::string take_free_name(const std::filesystem::path& folder, std::string_view name,
                           std::size_t limit, const std::function<bool(const std::string&)>& take);

// take_free_name for a failed file: each name is shortened to leave its note room. Notes do not
// count: a file whose move failed keeps replacing its one note on each try.
std::string take_free_error_name(const std::filesystem::path& folder, std::string_view name,
                                 const std::function<bool(const std::string&)>& take);

// The name of the note of the failed file `name`: "<name>.log", `name` shortened when it must be.
std::string note_name(std::string_view name);

}  // namespace watcher
