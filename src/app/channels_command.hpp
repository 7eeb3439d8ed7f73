#pragma once
// The command fetch_channels: the server's processing channels for the new-workflow wizard.

#include <asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "app/session_source.hpp"

namespace app {

// Answers the channel list in its written form (a JSON array), "Not connected" when no access
// token is stored, or the failure's text. A 401 is answered by one token refresh and one retry.
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> fetch_channels(
    SessionSource session);

}  // namespace app
