#pragma once
// The program's start: wires the core into the application shell and runs its event loop.

#include "app/updates/http_updater.hpp"
#include "shell/app_handle.hpp"
#include "shell/run_event.hpp"

namespace program {

// Returns when the event loop ends. The program passes its built-in updater settings; a test
// build of the program passes its own.
void run(app::updates::UpdaterSettings updater_settings);

// The run-loop callback: the shell's own handling applies to every event.
inline void on_run_event(const shell::AppHandlePtr&, shell::RunEvent) {}

}  // namespace program
