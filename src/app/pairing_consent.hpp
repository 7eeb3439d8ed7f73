#pragma once
// A pairing link may come from any web page: before it moves a paired program to another server,
// the user is asked.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "api_client/server_address.hpp"
#include "app/pairing_shell.hpp"

namespace app {

// Whether `server_url` reads as an address of the scheme, host and port `target`; a text that
// reads as no http or https address never does.
bool same_server(std::string_view server_url, const api_client::Origin& target);

// Asks in the shell's dialog whether to leave `current` for `next`; true only for "Pair".
asio::awaitable<bool> confirm_server_switch(PairingShell& shell, const std::string& current,
                                            const std::string& next);

}  // namespace app
