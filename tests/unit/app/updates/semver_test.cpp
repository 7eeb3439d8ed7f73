/*
 * Checks parse_semver and compare_precedence against an ascending list of versions, build metadata
 * that does not count, and texts that are not versions.
 */
#include "app/updates/semver.hpp"

#include <gtest/gtest.h>

using app::updates::compare_precedence;
using app::updates::parse_semver;

namespace {
// A failed parse is reported and replaced by a default SemVer, so the loop goes on and the later
// comparisons fail on their own.
app::updates::SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(app::updates::SemVer{});
}
}  // namespace

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.3",
                             "1.0.4-rc.1",  "1.0.4",         "1.9.0",
                             "1.10.0",      "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    // Each neighbouring pair is compared both ways. Numeric parts compare as numbers, so beta.2
    // comes before beta.11 and 1.9.0 before 1.10.0.
    EXPECT_EQ(compare_precedence(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(v(ascending[i + 1]), v(ascending[i])),
              std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_precedence(v("1.0.3+build.7"), v("1.0.3")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.0.0-rc.1+a"), v("1.0.0-rc.1+b")), std::strong_ordering::equal);
  // Pre-release identifiers are split at dots, and the build part after "+" is not counted among
  // them.
  EXPECT_EQ(v("1.2.3-x.7+meta").pre_release.size(), 2u);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (const char* bad :
       {"", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-01", "1.0.0-", "1.0.0+", "1.0.0-a..b",
        "1.0.0-a_b", " 1.0.0", "1.0.x", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
  }
}
