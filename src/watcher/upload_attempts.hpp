#pragma once
// The upload of one claimed file: rate limits waited out, a rejected token refreshed once.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "watcher/engine_port.hpp"
#include "watcher/watch_context.hpp"

namespace watcher {

inline constexpr std::uint32_t kMaxRateLimitRetries = 10;

// How the attempts ended: with the job's id, or with the failure's text and what kind it was.
struct UploadOutcome {
  std::optional<std::string> job_id;
  std::string failure;
  std::optional<std::string> credit_message;  // out of credits: the server's message
  bool retries_exhausted = false;             // more rate limits than are waited out
};

// Uploads the file, emitting "file-throttled" before each rate-limit wait. A refreshed token is
// kept in `session`, for the polls that follow.
asio::awaitable<UploadOutcome> upload_attempts(const WatchContext& context,
                                               api_client::Session& session,
                                               const std::filesystem::path& path,
                                               const std::string& file_name,
                                               const std::optional<std::string>& tags);

// Whether an upload's failure text tells of a session that is no longer accepted.
bool is_authentication_failure(const std::string& failure);

}  // namespace watcher
