#pragma once
// Starting the program anew in place of the running process (after an update).

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The running program's executable. Resolved on the first call and kept, so that it still names
// the program's path after an update has renamed a new file over it; call it early.
std::expected<std::filesystem::path, std::string> executable_path();

// Replaces the process with the program at executable_path(), with the arguments it was started
// with and the soft descriptor limit this process was started with. Files the process holds open
// are not handed on. Returns only on failure, with its text.
std::string restart_program();

}  // namespace platform
