#pragma once
// Control characters in a text.

#include <string_view>

namespace util {

// True when the text holds a C0 control character (NUL included), DEL or, in UTF-8, a C1 control
// character (U+0080 to U+009F): the characters the debugging form escapes.
bool has_control_character(std::string_view text);

}  // namespace util
