#pragma once
// A pairing link may come from any web page: before it moves a paired program to another server,
// the user is asked.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace app {

// The same server address once trailing slashes are removed from both.
bool same_server(std::string_view a, std::string_view b);

// Asks in the shell's dialog whether to leave `current` for `next`; true only for "Pair".
asio::awaitable<bool> confirm_server_switch(shell::AppHandle& app, const std::string& current,
                                            const std::string& next);

}  // namespace app
