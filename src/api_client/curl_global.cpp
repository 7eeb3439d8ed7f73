/*
 * Runs curl_global_init at most once per process and keeps its result, so later calls repeat a
 * failure rather than retry.
 */
#include "api_client/curl_global.hpp"

#include <curl/curl.h>

#include <mutex>

namespace api_client {

std::expected<void, std::string> init_curl_once() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  return {};
}

}  // namespace api_client
