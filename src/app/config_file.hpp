#pragma once
// config.json: the configuration without its tokens, in the file form of config_record.hpp.

#include <expected>
#include <filesystem>
#include <string>

#include "model/app_config.hpp"
#include "util/file_io.hpp"

namespace app {

// The path of config.json (empty when the platform knows no folder for it). Creates nothing.
std::filesystem::path config_file_path();

// Writes config.json in its file form, creating missing folders; the display text of a failure.
// The file is replaced through a temporary file; it and the folders made for it are owner-only.
std::expected<void, std::string> write_config_file(const model::AppConfig& config);

// write_config_file up to the rename: the new file waits beside config.json, which is unchanged
// until commit(), so a session can be stored in two files and taken back before the last step.
std::expected<util::PendingReplacement, std::string> prepare_config_file(
    const model::AppConfig& config);

// Makes the folder of the three state files owner-only when it is the user's own and others may
// write into it (an earlier run under a loose umask); one line logs it.
void close_open_state_folder();

// The configuration of config.json with the tokens of tokens.json, or the default configuration
// when config.json is missing, unreadable or malformed (tokens.json is then not read). Never fails.
model::AppConfig load_config();

}  // namespace app
