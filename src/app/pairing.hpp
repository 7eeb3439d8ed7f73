#pragma once
// Pairing by link: trades the link's one-time pairing token for access and refresh tokens and
// installs the paired server's configuration.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "app/pairing_shell.hpp"
#include "app/session_source.hpp"
#include "model/link_gate.hpp"

namespace app {

// What pairing uses of the core: the session it replaces, and the gate that holds links until the
// setup step has stored the loaded configuration. Both belong to the core, which outlives every
// task of its runtime.
struct Pairings {
  SessionSource session;
  model::LinkGate& links;
};

// Starts one detached pairing task for each text that begins with "tavrelund://connect"; other
// texts are dropped silently. Returns at once; nothing awaits or cancels the tasks. Until the
// setup step has stored the loaded configuration, the links are held instead.
void process_deep_link_urls(Pairings pairings, PairingShellPtr shell,
                            std::vector<std::string> urls);

// Called once the loaded configuration is stored: starts the pairings of the held links in the
// order they came, and every later link's at once.
void start_held_pairing_links(Pairings pairings, const PairingShellPtr& shell);

// One pairing. Ends with exactly one event: "pairing-success" with the new configuration in its
// page form, or "pairing-error" with the message (also logged at Error after "Pairing failed: ").
// A link to another server than the one the program is connected to is first put to the user;
// when they decline, the pairing ends without an event and changes nothing.
asio::awaitable<void> handle_pairing_url(SessionSource session, PairingShellPtr shell,
                                         std::string url);

}  // namespace app
