#include "util/shown_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case: a text, the bytes it may take, and what is shown of it.
TEST(ShownText, CutsWhereACharacterEndsAndSaysSo) {
  const std::string e = "…";  // three bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"", 8, ""},
      {"12345678", 8, "12345678"},                        // fits: unchanged
      {"123456789", 8, "12345" + e},                      // the ellipsis counts
      {"1234\xC3\xA4\xC3\xA4", 7, "1234" + e},            // never inside "ä"
      {"12\xE2\x82\xAC\xE2\x82\xAC", 7, "12" + e},        // nor inside "€"
      {"1\xFF\xFF\xFF\xFF\xFF\xFF", 6, "1\xFF\xFF" + e},  // an ill-formed byte is one byte
      {"123456789", 2, e},                                // no room left for text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::shown_text(c.text, c.limit), c.shown) << c.text;
    EXPECT_LE(util::shown_text(c.text, c.limit).size(), std::max(c.limit, e.size()));
  }
  EXPECT_EQ(util::shown_text(std::string(util::kShownTextLimit + 1, 'x')).size(),
            util::kShownTextLimit);
}

}  // namespace
