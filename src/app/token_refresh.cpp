#include "app/token_refresh.hpp"

#include <optional>

#include "api_client/auth.hpp"
#include "app/token_store.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace app {

asio::awaitable<std::expected<std::string, std::string>> refresh_and_save_token(
    SessionSource source, const std::string& server_url, const std::string& api_base) {
  std::string refresh_token;
  {
    auto config = source.config.lock();
    if (!config) co_return std::unexpected(config.error().message());
    if (!(*config)->refresh_token) co_return std::unexpected(std::string(kNoRefreshTokenText));
    // The caller's token was rejected by a server that is no longer the configured one: the
    // configured session's token must not be handed to it.
    if ((*config)->server_url != server_url || (*config)->api_base != api_base) {
      co_return std::unexpected(std::string(kSessionChangedText));
    }
    refresh_token = *(*config)->refresh_token;
  }

  auto token = co_await api_client::refresh_access_token(source.transfers, server_url, api_base,
                                                         refresh_token);
  if (!token) co_return std::unexpected(std::move(token.error()));

  // The check, the new token in memory and its write to tokens.json happen under the config
  // lock: a logout or a pairing is then either before all three (nothing is stored) or after
  // the write (and replaces the file itself).
  auto stored = co_await util::run_blocking(
      source.runtime,
      [&source, &server_url, &api_base, &refresh_token,
       &token]() -> std::expected<void, std::string> {
        auto config = source.config.lock();
        if (!config) return std::unexpected(config.error().message());
        // A logout or a pairing while the server answered: the token belongs to a session that
        // is gone, and storing it would hand it to whatever server is configured now.
        if ((*config)->server_url != server_url || (*config)->api_base != api_base ||
            (*config)->refresh_token != refresh_token) {
          return std::unexpected(std::string(kSessionChangedText));
        }
        // Concurrent refreshes of the same session are not coordinated: the last to store wins.
        (*config)->auth_token = *token;
        // a failed store is logged there; the new token still works until the program ends
        (void)save_tokens(*token, refresh_token);
        return {};
      });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  util::app_log().info("Access token refreshed");
  co_return std::move(*token);
}

}  // namespace app
