#include "app/channels_command.hpp"

#include "api_client/channels.hpp"
#include "api_client/refresh_once.hpp"
#include "app/stored_session.hpp"
#include "app/token_refresh.hpp"
#include "util/log.hpp"

namespace app {

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> fetch_channels(AppCore& core) {
  auto stored = stored_session(core.state.config);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!stored->has_token) co_return std::unexpected(std::string("Not connected"));

  // A failed refresh is answered with its own message.
  api_client::RefreshOnce refresh_once(
      [&core](const api_client::Session& rejected) {
        util::app_log().info("fetch_channels got 401 — attempting token refresh");
        return refresh_and_save_token(core, rejected.server_url, rejected.api_base);
      },
      [](const std::string& message) { return message; });
  auto channels = co_await refresh_once.run(stored->session, [](api_client::Session session) {
    return api_client::get_channels(std::move(session));
  });
  if (!channels) co_return std::unexpected(api_client::to_string(std::move(channels.error())));
  co_return api_client::to_json(*channels);
}

}  // namespace app
