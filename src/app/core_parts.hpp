#pragma once
// The parts of the core that the app's subsystems take, each no more than one of them uses. The
// program's entry points (the setup step, the command table, the second-launch handler) hand
// them on; nothing below them sees the whole core.

#include "app/app_core.hpp"
#include "app/engine_port_adapter.hpp"
#include "app/event_shell.hpp"
#include "app/pairing.hpp"
#include "app/session_source.hpp"

namespace app {

inline SessionSource session_source(AppCore& core) {
  return {core.state.config, core.runtime, core.transfers};
}

inline Pairings pairings(AppCore& core) { return {session_source(core), core.state.pairing_links}; }

inline watcher::EnginePortPtr engine_port(AppCore& core, EventShellPtr shell) {
  return make_engine_port(session_source(core), core.state.workflows, std::move(shell));
}

}  // namespace app
