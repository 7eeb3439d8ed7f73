#pragma once
// The command connect_to_server: manual login with a server address, user name and password.

#include <asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "app/session_source.hpp"

namespace app {

// Logs in, replaces the whole configuration (API base and client id kept, refresh token
// dropped), stores the access token and writes config.json. Answers the new configuration in its
// page form, or the failure's text; when the session cannot be stored, the one before stays in
// force, in memory and on disk. The password never leaves this call but in the login request.
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> connect_to_server(
    SessionSource session, std::string server_url, std::string username, std::string password);

}  // namespace app
