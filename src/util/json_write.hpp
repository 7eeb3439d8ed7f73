#pragma once
// Writing JSON values in the program's two layouts. Key order is that of ordered_json; texts keep
// every character beyond ASCII as UTF-8 (invalid UTF-8 is replaced).

#include <string>

#include <nlohmann/json.hpp>

namespace util::json {

// No white space between tokens.
std::string compact(const nlohmann::ordered_json& value);
// The same for a nlohmann::json, whose objects keep their keys in byte order.
std::string compact(const nlohmann::json& value);
// Two spaces per level, one member or element per line, no line break at the end.
std::string indented(const nlohmann::ordered_json& value);

}  // namespace util::json
