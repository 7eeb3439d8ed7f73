#include "app/channels_command.hpp"

#include "api_client/channels.hpp"
#include "app/stored_session.hpp"
#include "app/token_refresh.hpp"
#include "util/log.hpp"

namespace app {

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> fetch_channels(AppCore& core) {
  auto stored = stored_session(core.state.config);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!stored->has_token) co_return std::unexpected(std::string("Not connected"));
  api_client::Session& session = stored->session;

  auto channels = co_await api_client::get_channels(session);
  if (!channels && channels.error().kind == api_client::ApiError::Kind::Unauthorized) {
    util::app_log().info("fetch_channels got 401 — attempting token refresh");
    auto refreshed = co_await refresh_and_save_token(core, session.server_url, session.api_base);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
    session.access_token = std::move(*refreshed);
    channels = co_await api_client::get_channels(session);
  }
  if (!channels) co_return std::unexpected(api_client::to_string(std::move(channels.error())));
  co_return api_client::to_json(*channels);
}

}  // namespace app
