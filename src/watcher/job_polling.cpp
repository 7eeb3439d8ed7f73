/*
 * Polls the server for one job's result. poll_job loops with a sleep before each ask. ask_once
 * wraps one ask in refresh_through, so a rejected token is renewed and the ask repeated, and it
 * hands each ask a fresh PartialResult. The loop ends on a result, a failed job, or a
 * non-rate-limited error or pending answer once kMaxPolls polls are counted.
 */
#include "watcher/job_polling.hpp"

#include <cstdint>
#include <expected>

#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/timing.hpp"
#include "watcher/port_refresh.hpp"
#include "watcher/server_wait.hpp"

using api_client::ApiError;
using api_client::JobResult;

namespace watcher {
namespace {

// One poll, with a refresh of its own: each rejected poll may renew the token. `partial` is the
// file that the last ask downloaded into.
asio::awaitable<api_client::JobAnswer> ask_once(EnginePort& port, api_client::Session& session,
                                                const std::string& job_id,
                                                const std::filesystem::path& result_folder,
                                                std::shared_ptr<PartialResult>& partial) {
  auto refresh_once = refresh_through(port);
  // A new PartialResult is made on every try inside the refresh. A repeated ask therefore starts
  // from an empty file, and the earlier one is released from partial.
  co_return co_await refresh_once.run(session, [&](api_client::Session current) {
    partial = std::make_shared<PartialResult>(result_folder);
    return api_client::get_job_result(std::move(current), job_id, partial);
  });
}

}  // namespace

asio::awaitable<PollEnd> poll_job(EnginePort& port, api_client::Session& session,
                                  const std::string& job_id, const std::string& file_name,
                                  const std::filesystem::path& result_folder) {
  auto& log = util::watcher_log();
  unsigned polls = 0;
  std::uint64_t extra_wait = 0;
  for (;;) {
    // extra_wait holds the seconds a rate limit asked for; it lengthens only the next sleep.
    co_await util::sleep_for(util::timing().job_poll_interval + server_seconds(extra_wait));
    extra_wait = 0;
    ++polls;
    std::shared_ptr<PartialResult> partial;
    auto answer = co_await ask_once(port, session, job_id, result_folder, partial);
    if (!answer) {
      const ApiError& error = answer.error();
      if (error.kind == ApiError::Kind::RateLimited) {
        log.warn("Rate limited polling job {} ({}), sleeping extra {}s", job_id, file_name,
                 error.retry_after_secs);
        extra_wait = error.retry_after_secs;
        // A rate-limited poll is taken back from the count, so rate limits alone never reach
        // kMaxPolls.
        if (polls > 0) --polls;
        continue;
      }
      auto text = error.display();
      log.error("Job check error: {}", text);
      // Other errors count. An error on poll 180 ends the polling with CheckError; an earlier one
      // is retried after the next interval.
      if (polls >= kMaxPolls) co_return PollEnd{PollEnd::Kind::CheckError, {}, text};
      continue;
    }
    if (answer->kind == JobResult::Kind::Pending) {
      if (polls >= kMaxPolls) co_return PollEnd{PollEnd::Kind::TimedOut, {}, kTimeoutText};
      continue;
    }
    if (answer->kind == JobResult::Kind::Failed) {
      log.error("Processing failed for {}: {}", file_name, answer->message);
      co_return PollEnd{PollEnd::Kind::Failed, {}, answer->message};
    }
    // partial is moved into the result so that the downloaded file outlives this coroutine.
    co_return PollEnd{PollEnd::Kind::Result, std::move(*answer), {}, std::move(partial)};
  }
}

}  // namespace watcher
