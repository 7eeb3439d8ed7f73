#pragma once
// Serves the hotfolder engine's port from the application handle.

#include "shell/app_handle.hpp"
#include "watcher/engine_host.hpp"

namespace app {

// The port over `app`, which it keeps alive as long as the engine holds the port.
watcher::EngineHostPtr make_engine_host(shell::AppHandlePtr app);

}  // namespace app
