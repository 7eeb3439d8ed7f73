#include "app/config_commands.hpp"

#include "app/config_file.hpp"
#include "app/config_record.hpp"
#include "app/token_store.hpp"

namespace app {

std::expected<nlohmann::ordered_json, std::string> get_config(AppState& state) {
  AppConfig copy;
  {
    auto config = state.config.lock();
    if (!config) return std::unexpected(config.error().message());
    copy = **config;
  }
  return config_page_form(copy);
}

std::expected<void, std::string> save_config(AppState& state, AppConfig config) {
  save_tokens(config.auth_token, config.refresh_token);
  auto current = state.config.lock();
  if (!current) return std::unexpected(current.error().message());
  **current = config;
  return write_config_file(config);
}

std::expected<bool, std::string> is_connected(AppState& state) {
  auto config = state.config.lock();
  if (!config) return std::unexpected(config.error().message());
  return (*config)->is_connected();
}

}  // namespace app
