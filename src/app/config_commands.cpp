#include "app/config_commands.hpp"

#include <fmt/format.h>

#include "api_client/server_address.hpp"
#include "app/config_file.hpp"
#include "app/config_record.hpp"
#include "app/session_store.hpp"
#include "app/token_store.hpp"
#include "util/debug_text.hpp"

namespace app {

std::expected<nlohmann::ordered_json, std::string> get_config(model::AppState& state) {
  model::AppConfig copy;
  {
    auto config = state.config.lock();
    if (!config) return std::unexpected(config.error().message());
    copy = **config;
  }
  return config_page_form(copy);
}

std::expected<void, std::string> save_config(model::AppState& state, model::AppConfig config) {
  // The rule start-up holds config.json to: an API base that is no plain path would send the next
  // request, and the access token with it, to another host. Refused before anything is written.
  if (!api_client::is_valid_api_base(config.api_base)) {
    return std::unexpected(fmt::format("Invalid apiBase: {}", util::debug_text(config.api_base)));
  }
  auto current = state.config.lock();
  // Written under the lock, so a refresh that ends meanwhile cannot put the tokens of the session
  // being replaced back on disk. Even with a poisoned lock the file is written (a logout must
  // still clear it). A failed token write is only logged here.
  (void)save_tokens(config.auth_token, config.refresh_token);
  if (!current) return std::unexpected(current.error().message());
  **current = config;
  return write_config_file(config);
}

std::expected<std::expected<void, std::string>, std::string> install_session(
    util::Guarded<model::AppConfig>& stored, const model::AppConfig& config) {
  auto current = stored.lock();
  if (!current) return std::unexpected(current.error().message());
  // Only a stored session is taken: one that could not be stored would be gone at the next start,
  // while the session it replaced would be gone already.
  if (auto saved = store_session(config); !saved) {
    return std::expected<void, std::string>(std::unexpected(std::move(saved.error())));
  }
  **current = config;
  return std::expected<void, std::string>();
}

std::expected<bool, std::string> is_connected(model::AppState& state) {
  auto config = state.config.lock();
  if (!config) return std::unexpected(config.error().message());
  return (*config)->is_connected();
}

}  // namespace app
