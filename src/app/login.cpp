/*
 * Logs in with a name and password, then installs a fresh configuration that keeps only the API
 * base and client id of the current one.
 */
#include "app/login.hpp"

#include "api_client/auth.hpp"
#include "app/config_commands.hpp"
#include "app/config_record.hpp"
#include "util/runtime.hpp"

namespace app {

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> connect_to_server(
    SessionSource session, std::string server_url, std::string username, std::string password) {
  // Starts from a default configuration, so every field not set below, such as the refresh token,
  // is dropped.
  model::AppConfig next;
  {
    auto config = session.config.lock();
    if (!config) co_return std::unexpected(config.error().message());
    next.api_base = (*config)->api_base;
    next.client_id = (*config)->client_id;
  }

  auto token = co_await api_client::login(session.transfers, server_url, next.api_base,
                                          next.client_id, username, password);
  if (!token) co_return std::unexpected(std::move(token.error()));

  next.server_url = std::move(server_url);
  next.auth_token = std::move(*token);
  next.username = std::move(username);
  // Storing the configuration runs on the blocking pool, and two layers of failure are checked:
  // the blocking run itself, then the install.
  auto installed = co_await util::run_blocking(
      session.runtime, [&session, &next] { return install_session(session.config, next); });
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  if (!*installed) co_return std::unexpected(std::move(installed->error()));
  co_return config_page_form(next);
}

}  // namespace app
