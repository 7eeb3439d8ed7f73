/*
 * Builds and reads the app's configuration: fresh client identifiers from libsodium random bytes,
 * the default configuration, the page and file JSON forms, and the record that tells the JSON
 * reader which AppConfig keys are required and which may be absent.
 */
#include "app/config_record.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>

#include "util/json_write.hpp"

namespace app {

std::string generate_client_id() {
  // The function-local static makes sodium_init run once per process, on the first call, even when
  // several threads call at the same time.
  static const bool ready = sodium_init() >= 0;
  (void)ready;  // randombytes_buf works either way; sodium_init only picks the best source
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // 36 characters of identifier plus the terminating null.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

model::AppConfig default_config() {
  model::AppConfig c;
  c.server_url.clear();
  c.api_base = model::AppConfig::kDefaultApiBase;
  c.client_id = generate_client_id();
  return c;
}

nlohmann::ordered_json config_page_form(const model::AppConfig& config) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["serverUrl"] = config.server_url;
  j["apiBase"] = config.api_base;
  // A missing username is written as null, so the key is present in both forms.
  j["username"] = config.username ? nlohmann::ordered_json(*config.username) : nullptr;
  j["clientId"] = config.client_id;
  return j;
}

std::string config_file_form(const model::AppConfig& config) {
  return util::json::indented(config_page_form(config));
}

}  // namespace app

namespace model {

const util::json::Record<AppConfig>& json_record(std::type_identity<AppConfig>) {
  using namespace util::json;
  static const Record<AppConfig> record{
      "AppConfig",
      {
          required_field("serverUrl", &AppConfig::server_url),
          required_field("apiBase", &AppConfig::api_base),
          defaulted_field("authToken", &AppConfig::auth_token),
          defaulted_field("refreshToken", &AppConfig::refresh_token),
          optional_field("username", &AppConfig::username),
          defaulted_field("clientId", &AppConfig::client_id,
                          [] { return app::generate_client_id(); }),
      }};
  return record;
}

}  // namespace model
