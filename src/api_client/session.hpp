#pragma once
// The server connection of an authenticated call: the server, and as whom the program speaks to
// it. Every call that sends the two authentication headers takes one; the requests made before
// there is a token (login, token refresh, pairing exchange) take the address parts alone.

#include <string>

namespace api_client {

struct Session {
  std::string server_url;    // "serverUrl"
  std::string api_base;      // "apiBase"
  std::string access_token;  // sent as it is, even when empty
  std::string client_id;     // "clientId"
  bool operator==(const Session&) const = default;
};

}  // namespace api_client
