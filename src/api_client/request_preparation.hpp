#pragma once
// Turning a Request into a transfer the transfer driver can run: transport options (security,
// time-outs, cookies, callbacks), headers and body.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>

#include "api_client/http_client.hpp"
#include "api_client/http_transfer.hpp"

namespace api_client {

// Builds the transfer of a request, its cookies and connections shared through `share`; the
// error is a description without the query.
std::expected<std::unique_ptr<Transfer>, std::string> prepare(CURLSH* share, Request& request);

}  // namespace api_client
