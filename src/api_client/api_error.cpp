/*
 * Turns HTTP responses into ApiError values and those values into display text.
 * map_status_to_apierror passes a 2xx through, then lets rate_limited_or_unauthorized catch 429
 * (with parse_retry_after's seconds) and 401. It then reads a 402's JSON "error" field and quotes
 * the status and body for every other status.
 */
#include "api_client/api_error.hpp"

#include <charconv>

#include "api_client/api_request.hpp"
#include "api_client/ascii_case.hpp"
#include "api_client/http_status.hpp"
#include "util/json_value.hpp"

namespace api_client {

std::string ApiError::display() const {
  switch (kind) {
    case Kind::Unauthorized:
      return "Unauthorized (401)";
    case Kind::InsufficientCredits:
      return "Out of credits: " + message;
    case Kind::RateLimited:
      return "Rate limited (retry after " + std::to_string(retry_after_secs) + "s)";
    case Kind::Other:
      break;
  }
  return message;
}

std::string to_string(ApiError error) {
  // For Other the display text is the message itself, so it is moved out instead of copied; the
  // other kinds need display's fixed wording.
  if (error.kind == ApiError::Kind::Other) return std::move(error.message);
  return error.display();
}

std::uint64_t parse_retry_after(const std::vector<Header>& headers) {
  constexpr std::uint64_t kDefault = 30;
  std::optional<std::string_view> found;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "retry-after")) {
      found = value;
      break;
    }
  }
  // Only the first header named retry-after, in any letter case, counts. A missing header, a
  // control character, an empty or sign-only value, any non-digit or an HTTP date all give 30;
  // e.g. " +120 " gives 120 and "120s" gives 30.
  if (!found) return kDefault;
  std::string_view value = *found;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 32 || u > 126)) return kDefault;
  }
  auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return kDefault;
  std::uint64_t seconds = 0;
  // A number past the range of uint64 sets result_out_of_range, so it also falls back to 30.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size()) return kDefault;
  return seconds;
}

std::optional<ApiError> rate_limited_or_unauthorized(const Response& response) {
  if (response.status == 429) return ApiError::rate_limited(parse_retry_after(response.headers));
  if (response.status == 401) return ApiError::unauthorized();
  return std::nullopt;
}

std::expected<Response, ApiError> map_status_to_apierror(Response response) {
  long status = response.status;
  if (status >= 200 && status <= 299) return response;
  if (auto refused = rate_limited_or_unauthorized(response)) {
    return std::unexpected(std::move(*refused));
  }
  if (status == 402) {
    // A body that is not JSON, or one whose "error" is missing or not a string, gets the fixed
    // "Insufficient credits" text.
    auto parsed = util::json::parse(body_text(response));
    const util::json::Value* message = parsed ? parsed->find("error") : nullptr;
    if (message && message->is_string()) {
      return std::unexpected(ApiError::insufficient_credits(std::string(message->as_string())));
    }
    return std::unexpected(ApiError::insufficient_credits("Insufficient credits"));
  }
  return std::unexpected(
      ApiError::other("Request failed (" + status_text(status) + "): " + body_text(response)));
}

}  // namespace api_client
