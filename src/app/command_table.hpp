#pragma once
// The command table: the page's named commands, their arguments and where each one runs.

#include <string_view>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_shell.hpp"
#include "shell/command_call.hpp"

namespace app {

// Answers true when the name is one of the program's commands (the answer then goes out through
// the call's responder, now or later) and false for any other name.
bool dispatch_command(AppCore& core, AppShellPtr shell, shell::CommandCall call);

// The names of the program's commands, in table order.
std::vector<std::string_view> command_names();

}  // namespace app
