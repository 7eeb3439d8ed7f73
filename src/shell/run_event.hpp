#pragma once
// Events of the shell's run loop, handed to the program's run-loop callback.

namespace shell {

enum class RunEvent { Ready, ExitRequested, Exit };

}  // namespace shell
