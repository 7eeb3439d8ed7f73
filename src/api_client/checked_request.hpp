#pragma once
// One authenticated server call with the checks every call makes of its reply: the send, the
// transport failure, 429 and 401, the success status and the JSON body. Each caller names its own
// failure texts.

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <span>
#include <string_view>

#include "api_client/api_error.hpp"
#include "api_client/http_client.hpp"
#include "api_client/transfer_driver.hpp"
#include "util/json_value.hpp"

namespace api_client {

struct CallTexts {
  // Put before the transport failure: "Failed to fetch channels: ".
  std::string_view send_failed;
  // A status other than 2xx, 429 and 401 reads "<status_failed> (503 Service Unavailable)". Left
  // empty, the reply is read by map_status_to_apierror, as the uploads are.
  std::string_view status_failed = {};
  // Statuses the caller reads itself: they come back unchecked.
  std::span<const long> passed = {};
};

// The reply of a 2xx status or of one of `texts.passed`, or the failure as an ApiError.
asio::awaitable<std::expected<Response, ApiError>> send_checked(TransferDriver& transfers,
                                                                Request request, CallTexts texts);

// The reply's body as JSON; a body that is none fails with the reader's text after `failed`.
std::expected<nlohmann::json, ApiError> json_body(const Response& reply,
                                                  std::string_view failed = {});
std::expected<util::json::Value, ApiError> json_value_body(const Response& reply);

}  // namespace api_client
