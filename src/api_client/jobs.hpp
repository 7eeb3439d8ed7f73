#pragma once
// Asking the server about a job: still running, failed, or finished with its result's bytes.

#include <asio.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "api_client/api_error.hpp"
#include "api_client/body_sink.hpp"
#include "api_client/session.hpp"

namespace api_client {

struct JobResult {
  enum class Kind { Pending, Ready, Failed };

  Kind kind = Kind::Pending;
  std::string bytes;      // Ready: the whole result, unless it went to the query's sink
  std::string file_name;  // Ready: as the server gives it, unchecked
  std::string message;    // Failed

  static JobResult pending() { return {}; }
  static JobResult ready(std::string bytes, std::string file_name) {
    return {Kind::Ready, std::move(bytes), std::move(file_name), {}};
  }
  static JobResult failed(std::string message) {
    return {Kind::Failed, {}, {}, std::move(message)};
  }
  bool operator==(const JobResult&) const = default;
};

using JobAnswer = std::expected<JobResult, ApiError>;

// One query of either flavour. On an on-premises server a job whose outcome was taken is
// removed from the server before the answer comes. With a sink the result's bytes go there as
// they arrive, whatever their size; without one they are read into `bytes`, within the answer
// limit. A result that came whole but that the sink refused is Ready all the same (the job is
// taken): the sink knows why it could not keep it.
asio::awaitable<JobAnswer> get_job_result(Session session, std::string job_id,
                                          std::shared_ptr<BodySink> result = nullptr);

// The hosted flavour's query.
asio::awaitable<JobAnswer> get_job_result_cloud(Session session, std::string job_id,
                                                std::shared_ptr<BodySink> result = nullptr);

// Removes an on-premises job; whatever the server answers is dropped. Sends nothing when hosted.
asio::awaitable<void> remove_job(Session session, std::string job_id);

}  // namespace api_client
