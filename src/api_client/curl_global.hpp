#pragma once
// libcurl's process-wide set-up, which must run once before any handle is made and is not safe to
// run from two threads at a time.

#include <expected>
#include <string>

namespace api_client {

// Runs the set-up on the first call; every call answers its outcome, or curl's text.
std::expected<void, std::string> init_curl_once();

}  // namespace api_client
