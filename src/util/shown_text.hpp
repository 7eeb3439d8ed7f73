#pragma once
// A server's text where a person reads it: an activity entry, an event to the page. A server may
// send far more than anyone reads, and such a text is kept and sent to the page again and again,
// so it holds only the first few KiB; the error note and the log keep the rest.

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

inline constexpr std::size_t kShownTextLimit = 4096;

// The text as it stands when it fits in `limit` bytes; else its first characters and "…",
// together at most `limit` bytes, cut where a character ends.
std::string shown_text(std::string_view text, std::size_t limit = kShownTextLimit);

}  // namespace util
