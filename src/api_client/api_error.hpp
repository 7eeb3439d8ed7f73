#pragma once
// The typed failure of the channel list, the upload and the job queries, and the status mapping
// of the upload requests.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "api_client/http_client.hpp"

namespace api_client {

struct ApiError {
  enum class Kind { Unauthorized, InsufficientCredits, RateLimited, Other };

  Kind kind = Kind::Other;
  std::string message;                 // InsufficientCredits: the server's text; Other: everything
  std::uint64_t retry_after_secs = 0;  // RateLimited

  static ApiError unauthorized() { return {Kind::Unauthorized, {}, 0}; }
  static ApiError insufficient_credits(std::string text) {
    return {Kind::InsufficientCredits, std::move(text), 0};
  }
  static ApiError rate_limited(std::uint64_t seconds) { return {Kind::RateLimited, {}, seconds}; }
  static ApiError other(std::string text) { return {Kind::Other, std::move(text), 0}; }

  // "Unauthorized (401)", "Out of credits: {}", "Rate limited (retry after {}s)" or the message.
  std::string display() const;
  bool operator==(const ApiError&) const = default;
};

// The display text, taking the value over.
std::string to_string(ApiError error);

// Seconds from the first Retry-After header: a plain unsigned number, else 30.
std::uint64_t parse_retry_after(const std::vector<Header>& headers);

// The two answers every authenticated call reads alike: 429 is RateLimited with the Retry-After
// seconds, 401 is Unauthorized. Nothing for any other status.
std::optional<ApiError> rate_limited_or_unauthorized(const Response& response);

// A 2xx response passes unchanged; 429, 402, 401 and every other status become an ApiError.
std::expected<Response, ApiError> map_status_to_apierror(Response response);

}  // namespace api_client
