#include "app/config_file.hpp"

#include "api_client/server_address.hpp"
#include "app/config_record.hpp"
#include "app/token_store.hpp"
#include "platform/folders.hpp"
#include "util/debug_text.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;

namespace app {

fs::path config_file_path() {
  auto folder = platform::app_data_folder();
  return folder ? *folder / "config.json" : fs::path();
}

std::expected<util::PendingReplacement, std::string> prepare_config_file(
    const model::AppConfig& config) {
  fs::path path = config_file_path();
  std::string text = config_file_form(config);
  if (path.empty()) {
    return std::unexpected(util::os_error_text(ENOENT));
  }
  return util::prepare_replacement(path, text, util::FileAccess::owner_only);
}

std::expected<void, std::string> write_config_file(const model::AppConfig& config) {
  auto pending = prepare_config_file(config);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return pending->commit();
}

void close_open_state_folder() {
  if (auto folder = platform::app_data_folder()) {
    util::log_folder_closing(*folder, util::close_open_folder(*folder));
  }
}

model::AppConfig load_config() {
  fs::path path = config_file_path();
  if (path.empty()) return default_config();
  auto text = util::read_file(path);
  if (!text || !util::is_valid_utf8(*text)) return default_config();
  auto config = util::json::read_text<model::AppConfig>(*text);
  if (!config) return default_config();
  // An API base is appended to the server address: one that is not a plain path could send the
  // requests, and the tokens with them, to another host.
  if (!api_client::is_valid_api_base(config->api_base)) {
    util::app_log().error("Invalid apiBase in config.json: {}; using the default configuration",
                          util::debug_text(config->api_base));
    return default_config();
  }
  // the tokens live in tokens.json only; any that a hand-edited config.json holds are dropped
  StoredTokens tokens = load_tokens();
  config->auth_token = std::move(tokens.auth_token);
  config->refresh_token = std::move(tokens.refresh_token);
  return std::move(*config);
}

}  // namespace app
