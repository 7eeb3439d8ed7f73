#pragma once
// The server connection of an authenticated call: the server, as whom the program speaks to it,
// and the transfer driver that carries the call. Every call that sends the two authentication
// headers takes one; the requests made before there is a token (login, token refresh, pairing
// exchange) take the address parts and the driver alone.

#include <string>

namespace api_client {

class TransferDriver;

struct Session {
  std::string server_url;               // "serverUrl"
  std::string api_base;                 // "apiBase"
  std::string access_token;             // sent as it is, even when empty
  std::string client_id;                // "clientId"
  TransferDriver* transfers = nullptr;  // the core's; set wherever a session is made
  bool operator==(const Session&) const = default;
};

}  // namespace api_client
