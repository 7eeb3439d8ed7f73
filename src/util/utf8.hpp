#pragma once
// The one UTF-8 walker: well-formed characters, the validator and the lossy form.

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// Length of the well-formed UTF-8 character at the start of `s` (which is not empty), or 0 with
// `bad` set to the length of its maximal ill-formed subpart: the bytes that one replacement
// character stands for.
std::size_t utf8_character(std::string_view s, std::size_t& bad);

// Walks the bytes as UTF-8: each run of valid text goes to `valid`, each ill-formed subpart to
// `invalid`, in order.
template <class Valid, class Invalid>
void for_each_utf8_chunk(std::string_view s, Valid valid, Invalid invalid) {
  std::size_t i = 0, run = 0;  // the valid run starts at `run`
  while (i < s.size()) {
    std::size_t bad = 0;
    if (const std::size_t n = utf8_character(s.substr(i), bad); n > 0) {
      i += n;
      continue;
    }
    if (i > run) valid(s.substr(run, i - run));
    invalid(s.substr(i, bad));
    i += bad;
    run = i;
  }
  if (s.size() > run) valid(s.substr(run));
}

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The bytes with each ill-formed subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace util
