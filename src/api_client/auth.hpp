#pragma once
// The session requests: login, token refresh, the authentication status and the pairing
// exchange. They answer plain message texts on failure.

#include <asio.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/session.hpp"
#include "api_client/transfer_driver.hpp"

namespace api_client {

// The access token, or "Connection failed: {}", "Login failed ({})", the client's decoding
// text, "No token in response" (on-premises) or "No accessToken in response" (hosted).
asio::awaitable<std::expected<std::string, std::string>> login(
    TransferDriver& transfers, std::string server_url, std::string api_base, std::string client_id,
    std::string username, std::string password);

// A new access token, or "Token refresh failed: {}", "Token refresh failed ({})", the client's
// decoding text or "No accessToken in refresh response".
asio::awaitable<std::expected<std::string, std::string>> refresh_access_token(
    TransferDriver& transfers, std::string server_url, std::string api_base,
    std::string refresh_token);

// Whether the server still accepts the access token, or "Network error: {}", "HTTP {}" or
// "Parse error: {}".
asio::awaitable<std::expected<bool, std::string>> check_auth_status(Session session);

struct PairingGrant {
  std::string server_url;  // the server's own when it names one, else the link's
  std::string username;
  std::string access_token;  // empty when the server sent none
  std::optional<std::string> refresh_token;
  bool operator==(const PairingGrant&) const = default;
};

// The address of the pairing exchange for a server address and API base.
std::string pairing_exchange_url(std::string_view server_url, std::string_view api_base);

// Trades a pairing token for the session's values, or "Pairing exchange failed: {}",
// "Pairing failed ({}): {}" or the client's decoding text.
asio::awaitable<std::expected<PairingGrant, std::string>> exchange_pairing_token(
    TransferDriver& transfers, std::string server_url, std::string api_base,
    std::string pairing_token, std::string client_id);

}  // namespace api_client
