#pragma once
// The program's use of the updater: the one-shot check after start-up and the two commands.
// The shell's command table calls check_for_updates and install_update as tasks; the setup step
// spawns startup_update_check once.

#include <asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "app/update_shell.hpp"
#include "shell/updater.hpp"

namespace util {
class Runtime;
}

namespace app {

// The updater's transfers run on the blocking pool of `runtime`, and end as it stops.

// Waits util::timing().update_check_delay, then checks once and announces a newer version with
// the event "update-available". Failures are only logged.
asio::awaitable<void> startup_update_check(util::Runtime& runtime, UpdateShellPtr shell);

// Answers the UpdateInfo of a newer version, or null when there is none.
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> check_for_updates(
    util::Runtime& runtime, UpdateShell& shell);

// Checks again, downloads with "update-download-progress" events, sends "update-install-starting"
// once the package is complete, then has it verified and installed and restarts the program.
// Returns null only when the restart returned (a shell that does not restart).
asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> install_update(
    util::Runtime& runtime, UpdateShell& shell);

// The UpdateInfo object the page sees.
nlohmann::ordered_json update_info(const shell::UpdateRelease& release,
                                   const std::string& current_version);

}  // namespace app
