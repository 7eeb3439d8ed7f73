/*
 * Asks a server about one job in one of two flavours, chosen by the session's API base. The hosted
 * flavour reads the job's record, then its download. The on-premises flavour reads the whole job
 * list, finds the job by number, then fetches its image. Each path ends in a pending, failed or
 * ready JobResult, or in an ApiError when a call fails. Statuses meaning the job or result is gone
 * give a Failed result rather than an error. On premises, a job whose failure or result is taken
 * is deleted through remove_job, and the delete's answer is ignored.
 */
#include "api_client/jobs.hpp"

#include <charconv>
#include <cstdint>

#include "api_client/api_request.hpp"
#include "api_client/checked_request.hpp"
#include "api_client/content_disposition.hpp"
#include "api_client/http_status.hpp"

namespace api_client {

namespace {

constexpr const char* kJobGone =
    "Result no longer available on server (already retrieved elsewhere, or retention window "
    "expired)";
constexpr const char* kResultGone =
    "Result file no longer available on server (already retrieved elsewhere, or retention "
    "window expired)";
// What a hosted server answers for a job, or a result, that is gone.
constexpr long kJobGoneStatuses[] = {404};
// These statuses are let through send_checked so the caller can turn them into a Failed result. A
// job check passes only 404; a download passes 404 and 410.
constexpr long kResultGoneStatuses[] = {404, 410};

// An optional sign and decimal digits only, within the signed 64-bit range; anything else is 0.
std::int64_t wanted_job_number(std::string_view id) {
  // "+42" gives 42, "-7" gives -7, and both "4x" and a value past the 64-bit range give 0.
  // from_chars takes a leading '-' but not '+', so the sign is stripped and only a minus is put
  // back.
  std::string_view digits = id;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != digits.npos) return 0;
  std::int64_t number = 0;
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

// A jobID that is no signed 64-bit integer compares as -1.
std::int64_t job_number_of(const util::json::Value& element) {
  // A missing or non-integer jobID gives -1, and so does an unsigned value above INT64_MAX.
  const util::json::Value* id = element.find("jobID");
  if (!id || !id->is_integer()) return -1;
  if (id->type() == util::json::Value::Type::integer) return id->as_int();
  auto u = id->as_uint();
  return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : -1;
}

bool is_true(const util::json::Value& record, const char* key) {
  const util::json::Value* value = record.find(key);
  // A missing key counts as false.
  return value && value->as_bool();
}

std::optional<std::string> text_of(const util::json::Value& record, const char* key) {
  const util::json::Value* value = record.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

std::optional<std::string> non_empty_text(const util::json::Value& record, const char* key) {
  auto text = text_of(record, key);
  // An empty text counts as absent, so an or_else chain moves on to its next key.
  if (text && text->empty()) return std::nullopt;
  return text;
}

// A GET of the result, its body going to the sink when there is one.
Request result_request(const Session& session, const std::string& path,
                       std::shared_ptr<BodySink> sink) {
  Request request = authenticated_request("GET", session, path);
  request.sink = std::move(sink);
  // Without a sink, the answer kind authenticated_request set is kept.
  if (request.sink) request.answer = AnswerKind::Result;
  return request;
}

asio::awaitable<JobAnswer> query_on_premises(Session session, std::string job_id,
                                             std::shared_ptr<BodySink> sink) {
  std::int64_t wanted = wanted_job_number(job_id);
  Request list = authenticated_request("GET", session, "/jobs");
  list.answer = AnswerKind::List;
  auto listed = co_await send_checked(
      *session.transfers, std::move(list),
      {.send_failed = "Failed to check jobs: ", .status_failed = "Job check failed"});
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // A list can be long: it is read once, as the compact value, and the text let go of at once.
  auto body = json_value_body(*listed);
  std::string().swap(listed->body);
  if (!body) co_return std::unexpected(std::move(body.error()));
  const util::json::Value* data = body->find("data");
  if (!data || !data->is_array()) {
    co_return std::unexpected(ApiError::other("Invalid job list response"));
  }
  const util::json::Value* job = nullptr;
  // The first job with a matching number wins.
  for (std::size_t i = 0; i < data->size(); ++i) {
    if (job_number_of((*data)[i]) == wanted) {
      job = &(*data)[i];
      break;
    }
  }
  // A job missing from the list counts as still pending, not as failed.
  if (!job) co_return JobResult::pending();

  // Rejection is checked before readiness. Its message is badReason, then errorMsg, then a fixed
  // text.
  if (is_true(*job, "badFolder")) {
    std::string message = non_empty_text(*job, "badReason")
                              .or_else([&] { return non_empty_text(*job, "errorMsg"); })
                              .value_or("Rejected by server");
    co_await remove_job(session, job_id);
    co_return JobResult::failed(std::move(message));
  }
  bool ready = is_true(*job, "ready");
  // A terminated job that is also ready still goes on to its download.
  if (is_true(*job, "terminated") && !ready) {
    std::string message = non_empty_text(*job, "errorMsg").value_or("Processing failed");
    co_await remove_job(session, job_id);
    co_return JobResult::failed(std::move(message));
  }
  if (!ready) co_return JobResult::pending();
  std::optional<std::string> image_name = text_of(*job, "imageName");

  // This call uses plain send, so refusals and statuses are handled below by hand.
  auto image = co_await session.transfers->send(
      result_request(session, "/jobs/" + job_id + "/image", std::move(sink)));
  if (!image) {
    co_return std::unexpected(ApiError::other(failure_text("Download failed: ", image.error())));
  }
  // On 401 or 429 the job is kept on the server, so a later query can still take it.
  if (auto refused = rate_limited_or_unauthorized(*image)) {
    co_return std::unexpected(std::move(*refused));
  }
  // Any other failure status removes the job before the error is returned.
  if (!is_success(*image)) {
    co_await remove_job(session, job_id);
    co_return std::unexpected(
        ApiError::other("Download failed (" + status_text(image->status) + ")"));
  }
  // The file name comes from Content-Disposition, then imageName, then "output".
  std::string name =
      disposition_name(*image).or_else([&] { return image_name; }).value_or("output");
  // A body error is returned without removing the job. A sink's refusal is not such an error: the
  // result counts as taken.
  if (image->body_error && !image->body_refused)
    co_return std::unexpected(ApiError::other(*image->body_error));
  co_await remove_job(session, job_id);
  co_return JobResult::ready(std::move(image->body), std::move(name));
}

}  // namespace

asio::awaitable<JobAnswer> get_job_result(Session session, std::string job_id,
                                          std::shared_ptr<BodySink> result) {
  if (is_cloud(session.api_base)) {
    co_return co_await get_job_result_cloud(std::move(session), std::move(job_id),
                                            std::move(result));
  }
  co_return co_await query_on_premises(std::move(session), std::move(job_id), std::move(result));
}

asio::awaitable<JobAnswer> get_job_result_cloud(Session session, std::string job_id,
                                                std::shared_ptr<BodySink> result) {
  auto checked = co_await send_checked(*session.transfers,
                                       authenticated_request("GET", session, "/v1/jobs/" + job_id),
                                       {.send_failed = "Failed to check job: ",
                                        .status_failed = "Job check failed",
                                        .passed = kJobGoneStatuses});
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  // 404 here means the job is gone: a Failed result, not an error.
  if (checked->status == 404) co_return JobResult::failed(kJobGone);
  auto body = json_value_body(*checked);
  if (!body) co_return std::unexpected(std::move(body.error()));
  const util::json::Value* results = body->find("results");
  // No results, or an empty array, means not ready yet.
  if (!results || !results->is_array() || results->size() == 0) co_return JobResult::pending();
  const auto& first = (*results)[0];
  if (!first.find("status")) co_return JobResult::pending();
  // A status that is present but not a string reads as "pending".
  std::string status = text_of(first, "status").value_or("pending");
  if (status == "failed")
    co_return JobResult::failed(text_of(first, "error").value_or("Processing failed"));
  // Any status other than "failed" or "completed" counts as pending.
  if (status != "completed") co_return JobResult::pending();

  auto download = co_await send_checked(
      *session.transfers,
      result_request(session, "/v1/jobs/" + job_id + "/download", std::move(result)),
      {.send_failed = "Download failed: ",
       .status_failed = "Download failed",
       .passed = kResultGoneStatuses});
  if (!download) co_return std::unexpected(std::move(download.error()));
  if (download->status == 404 || download->status == 410) co_return JobResult::failed(kResultGone);
  // Without a Content-Disposition name, job "17" gets "output_17".
  std::string name = disposition_name(*download).value_or("output_" + job_id);
  if (download->body_error && !download->body_refused)
    co_return std::unexpected(ApiError::other(*download->body_error));
  co_return JobResult::ready(std::move(download->body), std::move(name));
}

asio::awaitable<void> remove_job(Session session, std::string job_id) {
  // Hosted jobs are never deleted by the client.
  if (is_cloud(session.api_base)) co_return;
  // Whatever comes back is dropped: the answer of the query stands either way.
  (void)co_await session.transfers->send(
      authenticated_request("DELETE", session, "/jobs/" + job_id));
}

}  // namespace api_client
