#pragma once
// Storing a new session (a login or a pairing) in its two files, tokens.json and config.json, so
// that they hold either the whole new session or, after a failure, the session they held before.

#include <expected>
#include <string>

#include "model/app_config.hpp"

namespace app {

// Writes the session's tokens and its configuration. config.json is written up to its last step
// first, then tokens.json; when config.json then cannot be put in place, tokens.json gets its
// earlier content back (or goes, when there was none). Every failure is logged at Error; answers
// its text: the logged text of save_tokens, or the display text of the config.json write.
// Blocking.
std::expected<void, std::string> store_session(const model::AppConfig& config);

}  // namespace app
