/*
 * Drives one file's upload until it ends with a job id or a classified failure. Every attempt goes
 * through the same refresh helper, built once before the loop, so a token refresh is shared by all
 * attempts of the file, including those that follow rate-limit waits. A rate limit is the only
 * error that loops: it is waited out and counted against kMaxRateLimitRetries. Credits,
 * unauthorized and other errors return at once, with text that is_authentication_failure can later
 * read back.
 */
#include "watcher/upload_attempts.hpp"

#include <fmt/format.h>

#include "api_client/upload.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "watcher/engine_events.hpp"
#include "watcher/port_refresh.hpp"
#include "watcher/server_wait.hpp"

using api_client::ApiError;

namespace watcher {

asio::awaitable<UploadOutcome> upload_attempts(const WatchContext& context,
                                               api_client::Session& session,
                                               const std::filesystem::path& path,
                                               const std::string& file_name,
                                               const std::optional<std::string>& tags) {
  auto& port = *context.port;
  auto& log = util::watcher_log();
  // Counts only rate-limited answers; every other path returns, so this counter alone bounds the
  // loop.
  std::uint32_t rate_limits = 0;
  // One refresh for the file, across all its rate-limit waits.
  auto refresh_once = refresh_through(port);
  UploadOutcome outcome;
  for (;;) {
    // The lambda gets a session by value and moves it into upload_file, so each attempt's call
    // owns its own copy.
    auto uploaded = co_await refresh_once.run(session, [&](api_client::Session current) {
      return api_client::upload_file(port.runtime(), std::move(current), context.channel_name, path,
                                     tags);
    });
    if (uploaded) {
      outcome.job_id = uploaded->job_id;
      co_return outcome;
    }
    const ApiError& error = uploaded.error();
    if (error.kind == ApiError::Kind::RateLimited) {
      // The pre-increment counts the rate limit just received. With kMaxRateLimitRetries 10, rate
      // limits 1 to 10 are each waited out and the 11th ends the file with retries_exhausted set,
      // after at most 11 upload calls.
      if (++rate_limits > kMaxRateLimitRetries) {
        outcome.retries_exhausted = true;
        outcome.failure =
            fmt::format("Rate limited (max {} retries exhausted)", kMaxRateLimitRetries);
        co_return outcome;
      }
      log.warn("Rate limited uploading {} (attempt {}/{}), sleeping {}s", file_name, rate_limits,
               kMaxRateLimitRetries, error.retry_after_secs);
      // Carries the same attempt number and maximum as the log line, for listeners that show
      // progress.
      emit_event(port, "file-throttled",
                 util::json::compact(nlohmann::json{{"attempt", rate_limits},
                                                    {"fileName", file_name},
                                                    {"maxAttempts", kMaxRateLimitRetries},
                                                    {"retryAfterSecs", error.retry_after_secs},
                                                    {"workflowId", context.workflow_id}}));
      // Suspends this coroutine for the server's retry-after time; rate_limits survives into the
      // next attempt.
      co_await util::sleep_for(server_seconds(error.retry_after_secs));
      continue;
    }
    if (error.kind == ApiError::Kind::InsufficientCredits) {
      log.warn("Upload of {} blocked: out of credits ({})", file_name, error.message);
      // The server's bare text is kept apart from failure, which carries the prefix.
      outcome.credit_message = error.message;
      outcome.failure = "Out of credits: " + error.message;
      co_return outcome;
    }
    // Rejected again after the file's one refresh. A failed refresh came as Other, in its words.
    if (error.kind == ApiError::Kind::Unauthorized) {
      // This fixed text contains "Unauthorized", which is_authentication_failure matches.
      outcome.failure = "Unauthorized";
      co_return outcome;
    }
    // Any other kind ends with the error's own message, which can still count as an authentication
    // failure by its text, e.g. one containing "401".
    outcome.failure = error.message;
    co_return outcome;
  }
}

// Read from the text, not the error's kind: any failure whose text names a rejected session
// counts, whatever step produced it.
bool is_authentication_failure(const std::string& failure) {
  // Plain case-sensitive substring tests: "HTTP 401 Unauthorized" matches on either word, while a
  // lower-case "unauthorized" alone matches none.
  return failure.find("401") != std::string::npos ||
         failure.find("Unauthorized") != std::string::npos ||
         failure.find("Not authenticated") != std::string::npos;
}

}  // namespace watcher
