/*
 * Turns nlohmann values into text through dump in the program's two layouts.
 */
#include "util/json_write.hpp"

namespace util::json {

std::string compact(const nlohmann::ordered_json& value) {
  // Indent -1 adds no white space, false keeps UTF-8 unescaped, and replace swaps invalid UTF-8
  // instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string indented(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace util::json
