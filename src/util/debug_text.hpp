#pragma once
// The debugging form of texts, as log lines and error notes show them.

#include <optional>
#include <string>
#include <string_view>

namespace util {

// The debugging form of a text: in double quotes, with quotes, backslashes and control
// characters escaped ("a\"b\n", "\u{1b}").
std::string debug_text(std::string_view text);
// None, or Some("...") with the text in its debugging form.
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace util
