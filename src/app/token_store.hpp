#pragma once
// tokens.json: the access and refresh tokens, owner-only, replaced through a temporary file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "util/json_record.hpp"

namespace app {

struct StoredTokens {
  std::optional<std::string> auth_token;     // "auth_token"
  std::optional<std::string> refresh_token;  // "refresh_token"
};

const util::json::Record<StoredTokens>& json_record(std::type_identity<StoredTokens>);

// Compact, only the tokens that are present, auth_token first; "{}" with neither.
std::string stored_tokens_text(const StoredTokens& tokens);

// The path of tokens.json (empty when the platform knows no folder for it). Creates nothing.
std::filesystem::path tokens_file_path();

// Writes tokens.json (its folder made owner-only when missing); logs every failure and answers the
// logged text of the one that ended the write. Calls never interleave: the file always holds one
// caller's pair.
std::expected<void, std::string> save_tokens(const std::optional<std::string>& auth_token,
                                             const std::optional<std::string>& refresh_token);

// Reads tokens.json for the start-up, logging what it found; no tokens on any failure.
StoredTokens load_tokens();

}  // namespace app
