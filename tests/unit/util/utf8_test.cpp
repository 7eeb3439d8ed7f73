#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Each case: bytes and their lossy form; the bytes are valid exactly when nothing is replaced.
TEST(Utf8, LossyFormReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},                  // overlong lead bytes never start a character
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form: each byte stands alone
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF5\x80", r + r},                  // no lead byte
      {"a\xE2\x82", "a" + r},               // a cut character is one replacement
      {"\xF0\x9F\x98z", r + "z"},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"\x80\xBF", r + r},
  };
  for (const auto& [bytes, lossy] : cases) {
    EXPECT_EQ(util::lossy_utf8(bytes), lossy) << testing::PrintToString(bytes);
    EXPECT_EQ(util::is_valid_utf8(bytes), bytes == lossy) << testing::PrintToString(bytes);
  }
}

TEST(Utf8, ChunksKeepValidRunsWholeAndInOrder) {
  std::vector<std::pair<bool, std::string>> seen;
  util::for_each_utf8_chunk(
      "ab\xFF\xE2\x82z",
      [&](std::string_view t) {
        seen.push_back({true, std::string(t)});
      },
      [&](std::string_view t) {
        seen.push_back({false, std::string(t)});
      });
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, "ab"}, {false, "\xFF"}, {false, "\xE2\x82"}, {true, "z"}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
