#pragma once
// Asking the server for a job's result until it comes, fails or times out.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "api_client/jobs.hpp"
#include "watcher/engine_port.hpp"
#include "watcher/partial_result.hpp"

namespace watcher {

inline constexpr unsigned kMaxPolls = 180;
inline constexpr const char* kTimeoutText = "Processing timeout (15 minutes)";

// How the polls ended. Anything but a result leaves the file to be failed with `message`.
struct PollEnd {
  enum class Kind {
    Result,      // `result` names the job's output, which `partial` holds
    CheckError,  // the last poll could not be answered: `message` is its error
    TimedOut,    // still pending after the last poll: `message` is kTimeoutText
    Failed,      // the server reports the job failed: `message` is its text
  };
  Kind kind = Kind::Result;
  api_client::JobResult result;
  std::string message;
  std::shared_ptr<PartialResult> partial = nullptr;
};

// Polls after each interval; rate-limited polls wait the extra seconds asked and do not count.
// Every rejected poll is followed by a refresh (its token kept in `session`) and the poll asked
// again at once. Each poll downloads a result into a partial file of its own in `result_folder`,
// so a download that failed leaves nothing for the next one.
asio::awaitable<PollEnd> poll_job(EnginePort& port, api_client::Session& session,
                                  const std::string& job_id, const std::string& file_name,
                                  const std::filesystem::path& result_folder);

}  // namespace watcher
