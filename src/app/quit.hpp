#pragma once
// Ending the program in order once its event loop has ended.

#include "app/app_core.hpp"

namespace app {

// Stops every workflow's watcher, stops the runtime (no task runs or claims a file any more and
// every thread it started is joined), ends the running transfers and stops the transfer driver, and
// drops the tasks that were waiting, so that nothing but the caller holds the shell afterwards.
// Files in flight are left as they are in their input folders. Runs on the thread that owns the
// core, never on one of the runtime's.
void quit_in_order(AppCore& core);

}  // namespace app
