#pragma once
// The per-user folders of the platform. Each answers nothing when the platform cannot say.

#include <filesystem>
#include <optional>

namespace platform {

// The user's home folder.
std::optional<std::filesystem::path> home_folder();

// The per-user configuration folder of the platform (not yet the program's own folder in it).
std::optional<std::filesystem::path> config_folder();

// The program's folder for config.json, tokens.json and workflows.json: "TavrelundConnect" in
// the configuration folder, or in the home folder where there is no configuration folder.
std::optional<std::filesystem::path> app_data_folder();

// The program's log folder.
std::optional<std::filesystem::path> app_log_folder();

// The user's runtime folder, $XDG_RUNTIME_DIR, only when it is an absolute path to a folder (not a
// link) of the user's own that nobody else may enter (mode 0700); a shared or missing one is not.
std::optional<std::filesystem::path> private_runtime_folder();

}  // namespace platform
