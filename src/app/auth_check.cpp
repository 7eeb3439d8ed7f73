/*
 * Runs the background session check. Each pass reads the stored session, asks the server about its
 * access token and, on a "not valid" answer, refreshes once through the session source and checks
 * again, emitting "auth-expired" when the refresh or the second check fails. periodic_auth_check
 * repeats passes forever, with sleeps taken from the timing settings.
 */
#include "app/auth_check.hpp"

#include <string>

#include "api_client/auth.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/timing.hpp"

namespace app {

asio::awaitable<void> perform_auth_check(SessionSource source, EventShell& shell) {
  auto stored = source.stored();
  if (!stored || !stored->has_token || stored->session.server_url.empty()) co_return;
  api_client::Session session = std::move(stored->session);

  // Not the refresh-once rule of the other calls: here an answer of "not valid" refreshes, while
  // a 401 status counts as inconclusive.
  auto status = co_await api_client::check_auth_status(session);
  // An error answer ends the pass quietly, with no refresh and no event, so an unreachable server
  // never sends the page to re-pair.
  if (!status) {
    util::app_log().debug("Periodic auth check inconclusive: {}", status.error());
    co_return;
  }
  if (*status) {
    util::app_log().debug("Periodic auth check: token valid");
    co_return;
  }
  util::app_log().info("Periodic auth check: token rejected — attempting refresh");

  auto refreshed = co_await source.refresh(session);
  if (!refreshed) {
    util::app_log().warn("Periodic auth check: refresh failed: {}", refreshed.error());
    shell.emit("auth-expired", kSessionExpiredText);
    co_return;
  }

  // Only the local copy of the session gets the new token. An error answer to the second check is
  // treated like "not valid" and also emits auth-expired.
  session.access_token = std::move(*refreshed);
  auto again = co_await api_client::check_auth_status(session);
  if (again && *again) {
    util::app_log().info("Periodic auth check: refresh succeeded");
  } else {
    util::app_log().warn("Periodic auth check: still unauthenticated after refresh");
    shell.emit("auth-expired", kSessionExpiredText);
  }
}

asio::awaitable<void> periodic_auth_check(SessionSource source, EventShellPtr shell) {
  co_await util::sleep_for(util::timing().auth_check_first);
  for (;;) {
    co_await perform_auth_check(source, *shell);
    co_await util::sleep_for(util::timing().auth_check_interval);
  }
}

}  // namespace app
