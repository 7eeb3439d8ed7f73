/*
 * Checks parse_release_manifest on JSON text. A full manifest yields the version, notes, a parsed
 * pub_date, and a url and signature per platform, while a bare one leaves notes and pub_date
 * empty. Malformed documents are refused with a text naming the fault.
 */
#include "app/updates/release_manifest.hpp"

#include <gtest/gtest.h>

using app::updates::parse_release_manifest;

TEST(ReleaseManifest, ReadsVersionNotesDateAndPackages) {
  auto m = parse_release_manifest(R"({
    "version": "1.0.4", "notes": "Faster uploads", "pub_date": "2025-03-04T09:05:07Z",
    "platforms": {"linux-x86_64": {"url": "https://example.test/p", "signature": "c2ln"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.0.4");
  EXPECT_EQ(m->notes, "Faster uploads");
  // pub_date is parsed as a time, so the test only checks that one is present.
  ASSERT_TRUE(m->pub_date);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://example.test/p");
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "c2ln");

  // A null notes value and an absent pub_date both read as empty, and an empty platforms object is
  // accepted.
  auto bare = parse_release_manifest(R"({"version": "1.0.4", "notes": null, "platforms": {}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

TEST(ReleaseManifest, RefusesMalformedDocuments) {
  struct Case {
    const char* json;
    const char* says;
  } cases[] = {
      {"not json", "the release manifest is malformed: syntax error while parsing value"},
      {"[]",
       "the release manifest is malformed: invalid length 0, expected struct ReleaseManifest"},
      {R"({"platforms": {}})", "the release manifest is malformed: missing field `version`"},
      {R"({"version": 104, "platforms": {}})", "invalid type: integer `104`, expected a string"},
      {R"({"version": "1.0.4", "notes": 5, "platforms": {}})", "invalid type: integer `5`"},
      {R"({"version": "1.0.4", "pub_date": "yesterday", "platforms": {}})",
       "the release manifest is malformed: `pub_date`: not an RFC 3339 time: \"yesterday\""},
      {R"({"version": "1.0.4"})", "missing field `platforms`"},
      {R"({"version": "1.0.4", "platforms": {"linux-x86_64": {"url": "https://x"}}})",
       "missing field `signature`"},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.json);
    ASSERT_FALSE(m) << c.json;
    // Each case checks only part of the error text, so the wording around that part may vary.
    EXPECT_NE(m.error().find(c.says), std::string::npos) << m.error();
  }
}
