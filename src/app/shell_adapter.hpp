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

shell::SetupFn setup_step(AppCorePtr core);
shell::InvokeHandler command_router(AppCorePtr core);
shell::SecondInstanceHandler second_launch_handler(AppCorePtr core);

}  // namespace app
