#include "app/channels_command.hpp"

#include "api_client/channels.hpp"
#include "app/token_refresh.hpp"
#include "util/log.hpp"

namespace app {

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> fetch_channels(AppCore& core) {
  std::string server_url, api_base, token, client_id;
  {
    auto config = core.state.config.lock();
    if (!config) co_return std::unexpected(config.error().message());
    if (!(*config)->auth_token) co_return std::unexpected(std::string("Not connected"));
    server_url = (*config)->server_url;
    api_base = (*config)->api_base;
    token = *(*config)->auth_token;
    client_id = (*config)->client_id;
  }

  auto channels = co_await api_client::get_channels(server_url, api_base, token, client_id);
  if (!channels && channels.error().kind == api_client::ApiError::Kind::Unauthorized) {
    util::app_log().info("fetch_channels got 401 — attempting token refresh");
    auto refreshed = co_await refresh_and_save_token(core, server_url, api_base);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    channels = co_await api_client::get_channels(server_url, api_base, *refreshed, client_id);
  }
  if (!channels) co_return std::unexpected(api_client::to_string(std::move(channels.error())));
  co_return api_client::to_json(*channels);
}

}  // namespace app
