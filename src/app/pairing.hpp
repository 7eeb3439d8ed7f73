#pragma once
// Pairing by link: trades the link's one-time pairing token for access and refresh tokens and
// installs the paired server's configuration.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/pairing_shell.hpp"

namespace app {

// Starts one detached pairing task for each text that begins with "tavrelund://connect"; other
// texts are dropped silently. Returns at once; nothing awaits or cancels the tasks. Until the
// setup step has stored the loaded configuration, the links are held instead.
void process_deep_link_urls(AppCore& core, PairingShellPtr shell, std::vector<std::string> urls);

// Called once the loaded configuration is stored: starts the pairings of the held links in the
// order they came, and every later link's at once.
void start_held_pairing_links(AppCore& core, const PairingShellPtr& shell);

// One pairing. Ends with exactly one event: "pairing-success" with the new configuration in its
// page form, or "pairing-error" with the message (also logged at Error after "Pairing failed: ").
// A link to another server than the one the program is connected to is first put to the user;
// when they decline, the pairing ends without an event and changes nothing.
asio::awaitable<void> handle_pairing_url(AppCore& core, PairingShellPtr shell, std::string url);

}  // namespace app
