#pragma once
// AppConfig as JSON: its reader (object and array forms), the default configuration, new client
// identifiers, and the two written forms, both with exactly the keys serverUrl, apiBase, username
// and clientId in that order. The tokens never leave the program through them.

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "model/app_config.hpp"
#include "util/json_record.hpp"

namespace app {

// A random version-4 UUID, 36 characters of lower-case hex in groups of 8-4-4-4-12.
std::string generate_client_id();

// Empty serverUrl, apiBase "/webadmin/api", no tokens, no username, a new clientId.
model::AppConfig default_config();

// The form in which the configuration reaches the page (write compact).
nlohmann::ordered_json config_page_form(const model::AppConfig& config);
// The content of config.json: the same four keys, indented by two spaces.
std::string config_file_form(const model::AppConfig& config);

}  // namespace app

namespace model {
// Read with util::json::read_text<AppConfig>(text) or util::json::read<AppConfig>(value); found
// by argument-dependent lookup, so it lives in the type's namespace.
const util::json::Record<AppConfig>& json_record(std::type_identity<AppConfig>);
}  // namespace model
