#pragma once
// Starting the program anew in place of this process, after an update has installed it.

namespace shell {

// Replaces the process with the program at its installed path. Everything the process holds open
// is close-on-exec, the single-instance socket among it: the guard passes to the new program only
// as it takes over, so when the start fails this process keeps it and runs on. Returns only then,
// after logging the failure at Error.
void relaunch();

}  // namespace shell
