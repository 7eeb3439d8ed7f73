#pragma once
// The shell's setup step: loads the configuration, subscribes to pairing links, starts the
// watchers of the active workflows and the background checks.

#include <string>

#include "model/app_config.hpp"
#include "shell/app_handle.hpp"

namespace app {

// Runs on the main thread once the window exists; always reports success.
bool setup_app(shell::AppHandlePtr app);

// The text of the "Startup config" line: never the server address or a token.
std::string startup_config_line(const model::AppConfig& config);

}  // namespace app
