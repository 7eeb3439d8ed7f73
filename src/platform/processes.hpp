#pragma once
// Telling whether a process id names a running copy of this program, for the temporary files
// that carry the id of the process writing them.

namespace platform {

// Whether `pid` is this process or another running instance of this program: a process whose
// executable is this one's, or whose name is. A process that is there but cannot be looked into
// counts as one, so that nothing another instance may still be writing is taken for left over.
bool is_running_instance(long pid);

}  // namespace platform
