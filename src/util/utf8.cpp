/*
 * Decodes one UTF-8 character at a time, by the class of its lead byte and the range of each
 * continuation byte. The validator and the lossy repair both walk the text with it.
 */
#include "util/utf8.hpp"

namespace util {

std::size_t utf8_character(std::string_view s, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // The second byte's range also rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, 0xC0, 0xC1, and 0xF5 and up: each is a one-byte ill-formed
    // subpart.
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    // Each accepted continuation byte grows the subpart: for E2 82 at the end of the text, bad is
    // 2, so one U+FFFD covers both bytes.
    bad = i + 1;
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_character(text, bad);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_utf8_chunk(
      bytes, [&](std::string_view text) { out += text; },
      [&](std::string_view) { out += "\xEF\xBF\xBD"; });
  return out;
}

}  // namespace util
