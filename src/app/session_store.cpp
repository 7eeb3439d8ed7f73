#include "app/session_store.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "app/config_file.hpp"
#include "app/token_store.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"

namespace fs = std::filesystem;

namespace app {

namespace {

// Gives tokens.json back the content it had (none: it did not exist or could not be read, which
// both read as no tokens).
void put_back_tokens(const fs::path& path, const std::optional<std::string>& earlier) {
  std::expected<void, std::string> restored;
  if (earlier) {
    restored = util::replace_file(path, *earlier, util::FileAccess::owner_only);
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    restored = std::unexpected(util::os_error_text(errno));
  }
  if (!restored) {
    util::app_log().error("Failed to put the earlier tokens file back: {}", restored.error());
  }
}

std::unexpected<std::string> config_file_failed(std::string text) {
  util::app_log().error("Failed to write {}: {}", config_file_path().string(), text);
  return std::unexpected(std::move(text));
}

}  // namespace

std::expected<void, std::string> store_session(const model::AppConfig& config) {
  // A failure up to here changes nothing on disk; afterwards only the rename is left.
  auto config_file = prepare_config_file(config);
  if (!config_file) return config_file_failed(std::move(config_file.error()));

  const fs::path tokens_path = tokens_file_path();
  std::optional<std::string> earlier;
  if (auto read = util::read_file(tokens_path)) earlier = std::move(*read);
  if (auto saved = save_tokens(config.auth_token, config.refresh_token); !saved) return saved;

  if (auto committed = config_file->commit(); !committed) {
    // the new tokens must not meet the old configuration (and its server) at the next start
    put_back_tokens(tokens_path, earlier);
    return config_file_failed(std::move(committed.error()));
  }
  return {};
}

}  // namespace app
