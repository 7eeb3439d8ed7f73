#pragma once
// config.json: the configuration without its tokens, in the file form of config_record.hpp.

#include <expected>
#include <filesystem>
#include <string>

#include "model/app_config.hpp"

namespace app {

// The path of config.json (empty when the platform knows no folder for it). Creates nothing.
std::filesystem::path config_file_path();

// Writes config.json in its file form, creating missing folders; the display text of a failure.
// The file is replaced through a temporary file and keeps its permission bits.
std::expected<void, std::string> write_config_file(const model::AppConfig& config);

// The configuration of config.json with the tokens of tokens.json, or the default configuration
// when config.json is missing, unreadable or malformed (tokens.json is then not read). Never fails.
model::AppConfig load_config();

}  // namespace app
