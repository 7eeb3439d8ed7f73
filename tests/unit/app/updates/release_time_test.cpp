#include "app/updates/release_time.hpp"

#include <gtest/gtest.h>

using app::updates::parse_rfc3339;
using app::updates::pub_date_text;

TEST(ReleaseTime, PubDateKeepsTheOffsetAndTrimsTheFraction) {
  struct Case {
    const char* rfc3339;
    const char* shown;
  } cases[] = {
      {"2025-03-04T09:05:07Z", "2025-03-04 9:05:07.0 +00:00:00"},
      {"2025-03-04t00:00:00z", "2025-03-04 0:00:00.0 +00:00:00"},
      {"2025-03-04T23:59:59.120+02:00", "2025-03-04 23:59:59.12 +02:00:00"},
      {"2025-12-31T18:30:00.000000001-05:30", "2025-12-31 18:30:00.000000001 -05:30:00"},
      {"2024-02-29 12:00:00.5Z", "2024-02-29 12:00:00.5 +00:00:00"},
      // the first and the last whole years a count of nanoseconds holds
      {"1678-01-01T00:00:00Z", "1678-01-01 0:00:00.0 +00:00:00"},
      {"2261-12-31T23:59:59.999999999+23:59", "2261-12-31 23:59:59.999999999 +23:59:00"},
  };
  for (const auto& c : cases) {
    auto time = parse_rfc3339(c.rfc3339);
    ASSERT_TRUE(time) << c.rfc3339;
    EXPECT_EQ(pub_date_text(*time), c.shown) << c.rfc3339;
  }
  // The offset moves the instant, not the shown wall time.
  EXPECT_EQ(parse_rfc3339("2025-03-04T11:05:07+02:00")->utc,
            parse_rfc3339("2025-03-04T09:05:07Z")->utc);
}

TEST(ReleaseTime, RefusesMalformedTimes) {
  for (const char* bad :
       {"", "2025-03-04", "2025-03-04T09:05:07", "2025-02-30T00:00:00Z", "2025-03-04T24:00:00Z",
        "2025-03-04T09:05:07.Z", "2025-03-04T09:05:07+0200", "2025-03-04T09:05:07Z trailing",
        "25-03-04T09:05:07Z",
        // beyond what a count of nanoseconds holds, in the written year or in UTC
        "2263-01-01T00:00:00Z", "2262-04-11T23:47:16-00:01", "1677-09-21T00:12:44Z",
        "1678-01-01T00:00:00+00:01", "2261-12-31T23:59:59-00:01", "9999-12-31T23:59:59Z",
        "0000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << '"' << bad << '"';
  }
}
