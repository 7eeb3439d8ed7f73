#pragma once
// Renewing the access token with the stored refresh token.

#include <asio/awaitable.hpp>
#include <expected>
#include <string>

#include "app/session_source.hpp"

namespace app {

inline constexpr const char* kNoRefreshTokenText = "No refresh token — please re-pair the app";
inline constexpr const char* kSessionChangedText = "Session changed during token refresh";

// Asks the server for a new access token with the stored refresh token, stores it in the shared
// configuration and in tokens.json, and answers it; or answers the failure's text.
// `server_url` and `api_base` name the server that rejected the caller's token: a new token is
// only fetched for that server, and only stored while the configuration still holds it, the same
// API base and the refresh token the refresh began with. Otherwise nothing is sent or stored and
// the answer is kSessionChangedText, so no token reaches a server it was not issued for. The
// check and both stores happen under the config lock, which every session change holds while it
// writes tokens.json, so a refresh never puts old tokens back beside a new session.
// Refreshes of one session are not coordinated: callers may refresh at the same time and the
// last store wins.
asio::awaitable<std::expected<std::string, std::string>> refresh_and_save_token(
    SessionSource source, const std::string& server_url, const std::string& api_base);

}  // namespace app
