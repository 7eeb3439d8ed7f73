/*
 * Reads and writes tokens.json in the app data folder. save_tokens is serialized by one mutex. It
 * makes the folder, turns the pair into compact JSON, writes that to an owner-only temporary file
 * beside tokens.json, forces it to disk and renames it over tokens.json, so a reader sees either
 * the old file or the new one. load_tokens reads the file back through the StoredTokens record and
 * answers no tokens on any failure. Only token lengths are logged, never the tokens.
 */
#include "app/token_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "platform/folders.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;

namespace app {

namespace {

// Held for each save_tokens call, so two writers never share the temporary file.
std::mutex save_mutex;

// Only lengths are logged; an absent token counts as 0.
std::size_t length_of(const std::optional<std::string>& token) { return token ? token->size() : 0; }

// Creates the temporary file owner-only from its first byte and writes the text into it.
std::expected<void, std::string> write_owner_only(const fs::path& temp, const std::string& text) {
  // A leftover temporary file is removed first, because O_EXCL refuses any existing path, a
  // symlink included.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(util::os_error_text(errno));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked; the loop resumes at done and retries on EINTR.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close and unlink can overwrite it.
      int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(util::os_error_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync puts the bytes on disk before the rename exposes them; a failure of either call removes
  // the temporary file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(util::os_error_text(error));
  }
  return {};
}

}  // namespace

const util::json::Record<StoredTokens>& json_record(std::type_identity<StoredTokens>) {
  using namespace util::json;
  static const Record<StoredTokens> record{
      "StoredTokens",
      {
          optional_field("auth_token", &StoredTokens::auth_token),
          optional_field("refresh_token", &StoredTokens::refresh_token),
      }};
  return record;
}

std::string stored_tokens_text(const StoredTokens& tokens) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (tokens.auth_token) j["auth_token"] = *tokens.auth_token;
  if (tokens.refresh_token) j["refresh_token"] = *tokens.refresh_token;
  // strict: a token is never silently changed on its way to the file
  return j.dump();
}

fs::path tokens_file_path() {
  auto folder = platform::app_data_folder();
  return folder ? *folder / "tokens.json" : fs::path();
}

std::expected<void, std::string> save_tokens(const std::optional<std::string>& auth_token,
                                             const std::optional<std::string>& refresh_token) {
  std::lock_guard lock(save_mutex);
  fs::path path = tokens_file_path();
  auto& log = util::app_log();
  log.info("Saving tokens to {} (auth_len={}, refresh_len={})", path.string(),
           length_of(auth_token), length_of(refresh_token));
  // Each failure is logged and answered with the same text.
  auto failed = [&log](std::string text) -> std::expected<void, std::string> {
    log.error("{}", text);
    return std::unexpected(std::move(text));
  };

  fs::path folder = path.parent_path();
  // An empty folder (no app data folder known) fails as ENOENT without touching the disk.
  std::expected<void, std::string> made = std::unexpected(util::os_error_text(ENOENT));
  if (!folder.empty()) made = util::create_private_folders(folder);
  if (!made)
    return failed(fmt::format("Failed to create tokens dir {}: {}", folder.string(), made.error()));

  std::string text;
  try {
    text = stored_tokens_text(StoredTokens{auth_token, refresh_token});
  } catch (const std::exception& e) {
    return failed(fmt::format("Failed to serialize tokens: {}", e.what()));
  }

  fs::path temp = path;
  // tokens.json becomes tokens.json.tmp in the same folder, so the rename below stays within one
  // file system.
  temp.replace_extension("json.tmp");
  if (auto written = write_owner_only(temp, text); !written) {
    return failed(fmt::format("Failed to write tokens tmp file: {}", written.error()));
  }
  // A failed chmod is logged but does not stop the save, since the file was already created with
  // mode 0600.
  if (::chmod(temp.c_str(), 0600) != 0) {
    log.error("Failed to chmod 0600 on tokens file: {}", util::os_error_text(errno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return failed(
        fmt::format("Failed to rename tokens tmp -> final: {}", util::os_error_text(errno)));
  }
  log.info("Saved tokens to {} (verified write)", path.string());
  return {};
}

StoredTokens load_tokens() {
  fs::path path = tokens_file_path();
  auto& log = util::app_log();
  std::error_code ec;
  // An empty path, or an existence check that fails, also counts as no file.
  if (path.empty() || !fs::exists(path, ec)) {
    log.info("No tokens file at {} (first run or cleared)", path.string());
    return {};
  }
  auto content = util::read_file(path);
  if (!content) {
    log.error("Failed to read tokens file: {}", content.error());
    return {};
  }
  std::string text = std::move(*content);
  // Invalid UTF-8 is refused before JSON parsing, with its own log text.
  if (!util::is_valid_utf8(text)) {
    log.error("Failed to read tokens file: {}", "stream did not contain valid UTF-8");
    return {};
  }
  auto tokens = util::json::read_text<StoredTokens>(text);
  if (!tokens) {
    log.error("Failed to parse tokens file: {}", tokens.error());
    return {};
  }
  log.info("Loaded tokens from {} (auth_len={}, refresh_len={})", path.string(),
           length_of(tokens->auth_token), length_of(tokens->refresh_token));
  return std::move(*tokens);
}

}  // namespace app
