#pragma once
// A rejected token renewed once through the engine's port, in the engine's words.

#include "api_client/refresh_once.hpp"
#include "watcher/engine_port.hpp"

namespace watcher {

// Renews through `port`; a failed renewal reads "Unauthorized (refresh failed: {})".
api_client::RefreshOnce refresh_through(EnginePort& port);

}  // namespace watcher
