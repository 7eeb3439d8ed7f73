#pragma once
// Percent-decoding of URL parts: every "%" followed by two hex digits becomes that byte.

#include <string>
#include <string_view>

namespace util {

// The value of a hex digit, or -1 for any other character.
int hex_digit_value(char c);

// The text with each "%XX" (two hex digits) replaced by its byte; any other "%" stays as it is.
// A "+" stays a "+": reading it as a blank belongs to form decoding.
std::string percent_decoded(std::string_view text);

}  // namespace util
