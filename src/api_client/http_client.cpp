/*
 * Looks up response headers without regard to case and builds the failure texts of calls.
 */
#include "api_client/http_client.hpp"

#include "api_client/ascii_case.hpp"

namespace api_client {

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match in received order wins; later duplicates are never returned.
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string failure_text(std::string_view prefix, const HttpFailure& failure) {
  if (failure.client_unavailable) return failure.text;
  return std::string(prefix) + failure.text;
}

}  // namespace api_client
