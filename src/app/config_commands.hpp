#pragma once
// The page's configuration commands, as plain functions on the shared state. The command table
// reads the arguments (util::json::read<AppConfig> for save_config's `config`) and writes the
// results; every failure here is the text the page receives.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "model/app_config.hpp"
#include "model/app_state.hpp"

namespace app {

// The configuration in its page form (serverUrl, apiBase, username, clientId).
std::expected<nlohmann::ordered_json, std::string> get_config(model::AppState& state);

// Writes the argument's tokens to tokens.json, then replaces the whole configuration and writes
// config.json. The page logs out by sending its configuration with authToken null. An apiBase
// that is no plain path is refused with "Invalid apiBase: {}" (its debug form); nothing changes.
std::expected<void, std::string> save_config(model::AppState& state, model::AppConfig config);

// A new session (a login or a pairing): stores it in tokens.json and config.json (store_session)
// and then replaces the whole configuration, all under the config lock, so that token writes land
// in the order of the session changes and a refresh that ends meanwhile cannot put old tokens
// back. Blocking. Fails with the poisoned-lock text; otherwise answers the store's outcome, and
// when that failed the session in memory and on disk is the one that was there before.
std::expected<std::expected<void, std::string>, std::string> install_session(
    util::Guarded<model::AppConfig>& stored, const model::AppConfig& config);

// A server address and an access token are present. A poisoned lock answers its text.
std::expected<bool, std::string> is_connected(model::AppState& state);

}  // namespace app
