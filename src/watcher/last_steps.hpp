#pragma once
// The last step of the runs that ended without it (the move to the error folder, the removal of
// the input), tried once more at each periodic scan, so a file held back by a folder the user
// has since made writable is finished without a restart and without a second upload.

#include "watcher/watch_context.hpp"

namespace watcher {

// Tries the step of every remembered file once, on the calling thread. A step taken ends the
// file's memory; one that fails again is quiet, its cause was logged when the run ended. A file
// known to be gone, or changed since (a new file), only ends the memory; one that cannot be
// looked at now (its folder away or failing) keeps it, and its step waits for a later scan. The
// page hears nothing of it: the run's events and activity entry stand as they were.
void finish_last_steps(const WatchContext& context);

}  // namespace watcher
