#pragma once
// How a response status reads in messages: "503 Service Unavailable".

#include <string>
#include <string_view>

namespace api_client {

// The registered reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

// The code, one blank and the reason phrase.
std::string status_text(long status);

}  // namespace api_client
