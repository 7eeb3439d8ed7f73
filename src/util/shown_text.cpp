/*
 * Cuts a text to a byte limit without splitting a UTF-8 character, and adds an ellipsis when it
 * cuts.
 */
#include "util/shown_text.hpp"

#include "util/utf8.hpp"

namespace util {

std::string shown_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::string_view kEllipsis = "…";
  // The ellipsis takes 3 bytes of the limit: with 4096, the characters fill at most 4093 bytes.
  const std::size_t room = limit > kEllipsis.size() ? limit - kEllipsis.size() : 0;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_character(text.substr(end), bad);
    const std::size_t step = n > 0 ? n : bad;  // an ill-formed part stays whole, as it is
    // A character that would cross the room ends the walk, so the cut lands where a character
    // ends.
    if (end + step > room) break;
    end += step;
  }
  std::string shown(text.substr(0, end));
  shown += kEllipsis;
  return shown;
}

}  // namespace util
