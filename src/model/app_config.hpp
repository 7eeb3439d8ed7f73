#pragma once
// The connection settings of the program.

#include <optional>
#include <string>
#include <string_view>

namespace model {

struct AppConfig {
  // The API base of a new configuration, and of a pairing link that names none.
  static constexpr std::string_view kDefaultApiBase = "/webadmin/api";

  std::string server_url;                               // "serverUrl"
  std::string api_base = std::string(kDefaultApiBase);  // "apiBase"
  std::optional<std::string> auth_token;  // "authToken": never written to config.json or the page
  std::optional<std::string> refresh_token;  // "refreshToken": likewise
  std::optional<std::string> username;       // "username"
  std::string client_id;                     // "clientId"

  // Connected: a server address and an access token.
  bool is_connected() const { return !server_url.empty() && auth_token.has_value(); }
};

}  // namespace model
