#pragma once
// Text forms shared by log lines, messages and error notes.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace util {

// The debugging form of a text: in double quotes, with quotes, backslashes and control
// characters escaped ("a\"b\n", "\u{1b}").
std::string debug_text(std::string_view text);
// None, or Some("...") with the text in its debugging form.
std::string debug_optional(const std::optional<std::string>& text);

// The system's message for an OS error followed by " (os error N)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// The text with the value of every pairingToken query parameter left out (the key and its "="
// stay) and the "user:password@" of the address in every server parameter removed. Keys are
// compared after percent-decoding, so an encoded key cannot slip through. A token value runs to
// the next "&" or "#" or to the end of the text, whatever it holds.
std::string redact_link_secrets(std::string_view text);

// True when the text holds a C0 control character (NUL included), DEL or, in UTF-8, a C1 control
// character (U+0080 to U+009F): the characters the debugging form escapes.
bool has_control_character(std::string_view text);

}  // namespace util
