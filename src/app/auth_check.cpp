#include "app/auth_check.hpp"

#include <string>

#include "api_client/auth.hpp"
#include "app/token_refresh.hpp"
#include "util/log.hpp"
#include "util/timing.hpp"

namespace app {

asio::awaitable<void> perform_auth_check(AppCore& core, EventShell& shell) {
  std::string server_url, api_base, token, client_id;
  {
    auto config = core.state.config.lock();
    if (!config) co_return;
    if (!(*config)->auth_token || (*config)->server_url.empty()) co_return;
    server_url = (*config)->server_url;
    api_base = (*config)->api_base;
    token = *(*config)->auth_token;
    client_id = (*config)->client_id;
  }

  auto status = co_await api_client::check_auth_status(server_url, api_base, token, client_id);
  if (!status) {
    util::app_log().debug("Periodic auth check inconclusive: {}", status.error());
    co_return;
  }
  if (*status) {
    util::app_log().debug("Periodic auth check: token valid");
    co_return;
  }
  util::app_log().info("Periodic auth check: token rejected — attempting refresh");

  auto refreshed = co_await refresh_and_save_token(core, server_url, api_base);
  if (!refreshed) {
    util::app_log().warn("Periodic auth check: refresh failed: {}", refreshed.error());
    shell.emit("auth-expired", kSessionExpiredText);
    co_return;
  }

  auto again = co_await api_client::check_auth_status(server_url, api_base, *refreshed, client_id);
  if (again && *again) {
    util::app_log().info("Periodic auth check: refresh succeeded");
  } else {
    util::app_log().warn("Periodic auth check: still unauthenticated after refresh");
    shell.emit("auth-expired", kSessionExpiredText);
  }
}

asio::awaitable<void> periodic_auth_check(AppCore& core, EventShellPtr shell) {
  co_await util::sleep_for(util::timing().auth_check_first);
  for (;;) {
    co_await perform_auth_check(core, *shell);
    co_await util::sleep_for(util::timing().auth_check_interval);
  }
}

}  // namespace app
