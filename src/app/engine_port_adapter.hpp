#pragma once
// Serves the hotfolder engine's port from the parts of the core it uses and the workflows' shell
// port.

#include <vector>

#include "app/event_shell.hpp"
#include "app/session_source.hpp"
#include "model/workflow.hpp"
#include "util/guarded.hpp"
#include "watcher/engine_port.hpp"

namespace app {

// The port over the session, the workflows whose activity it records and `shell`. It keeps the
// shell alive and only refers to the parts of the core: the engine holds the port in the core's
// workflows and in the tasks and threads of the core's runtime, which the core outlives, so the
// port never keeps the core alive on one of the core's own threads.
watcher::EnginePortPtr make_engine_port(SessionSource session,
                                        util::Guarded<std::vector<model::Workflow>>& workflows,
                                        EventShellPtr shell);

}  // namespace app
