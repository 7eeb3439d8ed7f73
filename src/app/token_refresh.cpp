#include "app/token_refresh.hpp"

#include <optional>

#include "api_client/auth.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/token_store.hpp"
#include "util/runtime.hpp"

namespace app {

asio::awaitable<std::expected<std::string, std::string>> refresh_and_save_token(
    shell::AppHandle& app) {
  std::string server_url, api_base, refresh_token;
  {
    auto config = app.state().config.lock();
    if (!config) co_return std::unexpected(config.error().message());
    if (!(*config)->refresh_token) co_return std::unexpected(std::string(kNoRefreshTokenText));
    server_url = (*config)->server_url;
    api_base = (*config)->api_base;
    refresh_token = *(*config)->refresh_token;
  }

  auto token = co_await api_client::refresh_access_token(server_url, api_base, refresh_token);
  if (!token) co_return std::unexpected(std::move(token.error()));

  {
    auto config = app.state().config.lock();
    if (!config) co_return std::unexpected(config.error().message());
    // Whatever configuration is in force now (a pairing or login may have replaced it) gets the
    // new token; the last refresh to store wins.
    (*config)->auth_token = *token;
  }
  const std::string& fresh = *token;
  co_await util::run_blocking(app.runtime(),
                              [&fresh, &refresh_token] { save_tokens(fresh, refresh_token); });
  app_log().info("Access token refreshed");
  co_return std::move(*token);
}

}  // namespace app
