/*
 * Runs one send with the checks every call shares, in a fixed order: the transport failure, the
 * statuses the caller passes through, then either map_status_to_apierror or the 429 and 401
 * refusals followed by the non-2xx text. The body helpers wrap the api_request readers' texts in
 * ApiError::other.
 */
#include "api_client/checked_request.hpp"

#include <algorithm>
#include <string>

#include "api_client/api_request.hpp"
#include "api_client/http_status.hpp"

namespace api_client {

asio::awaitable<std::expected<Response, ApiError>> send_checked(TransferDriver& transfers,
                                                                Request request, CallTexts texts) {
  // The status mapping quotes the body of every failure but a refusal.
  if (texts.status_failed.empty()) request.failure_body = FailureBody::QuotedButRefusals;
  auto sent = co_await transfers.send(std::move(request));
  if (!sent)
    co_return std::unexpected(ApiError::other(failure_text(texts.send_failed, sent.error())));
  // A passed status returns before any other check, even when it is 401, 429 or a 2xx.
  if (std::ranges::find(texts.passed, sent->status) != texts.passed.end())
    co_return std::move(*sent);
  if (texts.status_failed.empty()) co_return map_status_to_apierror(std::move(*sent));
  // Refusals are tested before the generic text, so 429 and 401 keep their own errors.
  if (auto refused = rate_limited_or_unauthorized(*sent)) {
    co_return std::unexpected(std::move(*refused));
  }
  if (!is_success(*sent)) {
    co_return std::unexpected(
        ApiError::other(std::string(texts.status_failed) + " (" + status_text(sent->status) + ")"));
  }
  co_return std::move(*sent);
}

std::expected<nlohmann::json, ApiError> json_body(const Response& reply, std::string_view failed) {
  auto body = read_json(reply);
  // An empty `failed` leaves the reader's text alone, e.g. just "error decoding response body:
  // ...".
  if (!body) return std::unexpected(ApiError::other(std::string(failed) + body.error()));
  return std::move(*body);
}

std::expected<util::json::Value, ApiError> json_value_body(const Response& reply) {
  auto body = read_json_value(reply);
  if (!body) return std::unexpected(ApiError::other(std::move(body.error())));
  return std::move(*body);
}

}  // namespace api_client
