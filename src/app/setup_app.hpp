#pragma once
// The shell's setup step: loads the configuration, subscribes to pairing links, starts the
// watchers of the active workflows and the background checks.

#include <string>

#include "app/app_core.hpp"
#include "app/app_shell.hpp"
#include "model/app_config.hpp"

namespace app {

// Runs on the main thread once the window exists; always reports success. The shell's listeners
// refer to the core without keeping it: a link that comes after the core has ended is dropped.
bool setup_app(const AppCorePtr& core, AppShellPtr shell);

// The text of the "Startup config" line: never the server address or a token.
std::string startup_config_line(const model::AppConfig& config);

}  // namespace app
