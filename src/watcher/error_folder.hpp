#pragma once
// A failed file's way into the error folder's mirror, with the note that tells why.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.hpp"
#include "util/utc_time.hpp"
#include "watcher/subfolders.hpp"

namespace watcher {

// How a failed file's move to the error folder went.
enum class ErrorMove {
  Moved,    // it and its note are in the error folder
  Changed,  // a different file is at its path now: left there, no note
  Failed,   // it stays where it was; its note is written all the same
  Stopped,  // the quit ended a copy across file systems: it stays, no note
};

// Where a failed file goes and what its note tells.
struct ErrorFolderMove {
  std::string folder_error;
  std::string name;
  std::string relative_subdir;
  std::string message;
  util::UtcTime failed_at;
};

// Moves a failed file into the error folder's mirror and writes "<name>.log" beside it. An
// earlier failed file of the same name is kept: the new one takes "name (2).ext" and so on. Names
// too long for the file system are shortened. `uploaded` is the file's identity when its run
// began: another file found at `path` (a newer version saved over it) is left for a run of its
// own. A copy across file systems asks `stopping` between its pieces. The input subfolders that
// the move leaves empty are pruned, keeping `kept`.
ErrorMove move_to_error(const std::filesystem::path& path, const ErrorFolderMove& move,
                        const std::optional<platform::FileIdentity>& uploaded,
                        const std::function<bool()>& stopping = {},
                        const KeptFolders& kept = std::vector<std::string>{});

// The move of a file that move_to_error could not move, tried once more, with the note of its
// failure as it was. What fails again was told the first time: nothing of it is logged, and the
// note is left as the first try left it.
ErrorMove move_to_error_again(const std::filesystem::path& path, const ErrorFolderMove& move,
                              const platform::FileIdentity& uploaded,
                              const std::function<bool()>& stopping = {},
                              const KeptFolders& kept = std::vector<std::string>{});

// The content of an error note.
std::string error_note(std::string_view message, util::UtcTime now);

// take_free_name for a failed file: each name is shortened to leave its note room. Notes do not
// count: a file whose move failed keeps replacing its one note on each try.
std::string take_free_error_name(const std::filesystem::path& folder, std::string_view name,
                                 const std::function<bool(const std::string&)>& take);

// The name of the note of the failed file `name`: "<name>.log", `name` shortened when it must be.
std::string note_name(std::string_view name);

}  // namespace watcher
