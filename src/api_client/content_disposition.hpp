#pragma once
// The file name a download's Content-Disposition header gives.

#include <optional>
#include <string>
#include <string_view>

#include "api_client/http_client.hpp"

namespace api_client {

// The file name of a Content-Disposition value: filename*= (RFC 5987) first, then filename=.
std::optional<std::string> parse_content_disposition_filename(std::string_view value);

// The name from a usable Content-Disposition header of the response: one of tabs and visible
// ASCII only.
std::optional<std::string> disposition_name(const Response& response);

}  // namespace api_client
