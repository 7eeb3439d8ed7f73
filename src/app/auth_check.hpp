#pragma once
// The periodic session check: asks the server whether the access token is still accepted,
// refreshes it when it is not, and tells the page with "auth-expired" when that does not help.

#include <asio/awaitable.hpp>

#include "app/event_shell.hpp"
#include "app/session_source.hpp"

namespace app {

inline constexpr const char* kSessionExpiredText = "Session expired — please re-pair the app";

// The background task, spawned once at start-up: the first pass after timing().auth_check_first,
// then each pass timing().auth_check_interval after the end of the one before. Never ends.
asio::awaitable<void> periodic_auth_check(SessionSource session, EventShellPtr shell);

// One pass. Does nothing when the configuration lock is poisoned, no access token is stored or
// the server address is empty.
asio::awaitable<void> perform_auth_check(SessionSource session, EventShell& shell);

}  // namespace app
