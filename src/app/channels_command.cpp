/*
 * Implements fetch_channels: reads the stored session, runs get_channels through RefreshOnce so
 * that a rejected token is refreshed once through the session source, and turns the channel list
 * into JSON.
 */
#include "app/channels_command.hpp"

#include "api_client/channels.hpp"
#include "api_client/refresh_once.hpp"
#include "util/log.hpp"

namespace app {

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> fetch_channels(
    SessionSource source) {
  auto stored = source.stored();
  // A failure to read the stored session is answered with its own text, and no request is made.
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!stored->has_token) co_return std::unexpected(std::string("Not connected"));

  // A failed refresh is answered with its own message.
  api_client::RefreshOnce refresh_once(
      [source](const api_client::Session& rejected) {
        util::app_log().info("fetch_channels got 401 — attempting token refresh");
        return source.refresh(rejected);
      },
      [](const std::string& message) { return message; });
  auto channels = co_await refresh_once.run(stored->session, [](api_client::Session session) {
    return api_client::get_channels(std::move(session));
  });
  if (!channels) co_return std::unexpected(api_client::to_string(std::move(channels.error())));
  co_return api_client::to_json(*channels);
}

}  // namespace app
