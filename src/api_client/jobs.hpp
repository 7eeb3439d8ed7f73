#pragma once
// Asking the server about a job: still running, failed, or finished with its result's bytes.

#include <asio.hpp>
#include <expected>
#include <optional>
#include <string>

#include "api_client/api_error.hpp"
#include "api_client/session.hpp"

namespace api_client {

struct JobResult {
  enum class Kind { Pending, Ready, Failed };

  Kind kind = Kind::Pending;
  std::string bytes;      // Ready: the whole result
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
// removed from the server before the answer comes.
asio::awaitable<JobAnswer> get_job_result(Session session, std::string job_id);

// The hosted flavour's query.
asio::awaitable<JobAnswer> get_job_result_cloud(Session session, std::string job_id);

// Removes an on-premises job; whatever the server answers is dropped. Sends nothing when hosted.
asio::awaitable<void> remove_job(Session session, std::string job_id);

}  // namespace api_client
