#pragma once
// Serves the hotfolder engine's port from the app's core and the workflows' shell port.

#include "app/app_core.hpp"
#include "app/event_shell.hpp"
#include "watcher/engine_port.hpp"

namespace app {

// The port over `core` and `shell`, which it keeps alive as long as the engine holds the port.
watcher::EnginePortPtr make_engine_port(AppCore& core, EventShellPtr shell);

}  // namespace app
