#pragma once
// Serves the app's shell ports from the shell's handle, and binds the app's entry points (the
// setup step, the command router, the second-launch handler) to the core the program made.

#include "app/app_core.hpp"
#include "app/app_shell.hpp"
#include "shell/app_handle.hpp"
#include "shell/shell_base.hpp"

namespace app {

// The ports over `shell`, which they keep alive as long as they are held.
AppShellPtr adapt_shell(shell::AppHandlePtr shell);

// Where the program puts its core once the shell stands. The entry points bound to it run from
// the main loop only, so the core is there by then; each checks the slot where it reads it. With
// the slot empty, the setup step starts nothing and reports failure, a command is answered as an
// unknown one ("Command {} not found"), and a second launch's links are dropped.
using CoreSlot = std::shared_ptr<AppCorePtr>;

shell::SetupFn setup_step(CoreSlot core);
shell::InvokeHandler command_router(CoreSlot core);
shell::SecondInstanceHandler second_launch_handler(CoreSlot core);

}  // namespace app
