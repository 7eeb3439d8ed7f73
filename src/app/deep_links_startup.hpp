#pragma once
// Pairing links that reach the program at launch and while it runs.

#include <asio/awaitable.hpp>
#include <string>

#include "app/pairing.hpp"
#include "app/pairing_shell.hpp"

namespace app {

// Waits the start-up delay, then hands the launch links to the pairing.
asio::awaitable<void> process_startup_deep_links(Pairings pairings, PairingShellPtr shell);

// Listener of "deep-link://new-url": a JSON array of link texts.
void on_deep_link_event(Pairings pairings, const PairingShellPtr& shell,
                        const std::string& payload);

}  // namespace app
