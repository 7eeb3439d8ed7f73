#pragma once
// The connection settings of the program.

#include <optional>
#include <string>

namespace model {

struct AppConfig {
  std::string server_url;                  // "serverUrl"
  std::string api_base = "/webadmin/api";  // "apiBase"
  std::optional<std::string> auth_token;   // "authToken": never written to config.json or the page
  std::optional<std::string> refresh_token;  // "refreshToken": likewise
  std::optional<std::string> username;       // "username"
  std::string client_id;                     // "clientId"

  // Connected: a server address and an access token.
  bool is_connected() const { return !server_url.empty() && auth_token.has_value(); }
};

}  // namespace model
