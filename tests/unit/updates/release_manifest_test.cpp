/*
 * Checks parse_release_manifest, which turns a JSON text into a manifest or an error text. The
 * first test reads a full document, then a bare one whose null notes and absent pub_date both come
 * back as empty optionals. The second feeds malformed documents and only requires that the error
 * contains the expected phrase.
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
  ASSERT_TRUE(m->pub_date);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://example.test/p");
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "c2ln");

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
      {"not json", "the release manifest is not JSON"},
      {"[]", "the release manifest is malformed: not a JSON object"},
      {R"({"platforms": {}})", "`version` is missing or not a text"},
      {R"({"version": 104, "platforms": {}})", "`version` is missing or not a text"},
      {R"({"version": "1.0.4", "notes": 5, "platforms": {}})", "`notes` is not a text"},
      {R"({"version": "1.0.4", "pub_date": "yesterday", "platforms": {}})",
       "`pub_date`: not an RFC 3339 time"},
      {R"({"version": "1.0.4"})", "`platforms` is missing or not an object"},
      {R"({"version": "1.0.4", "platforms": {"linux-x86_64": {"url": "https://x"}}})",
       "`platforms.linux-x86_64`: `signature` is missing or not a text"},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.json);
    ASSERT_FALSE(m) << c.json;
    // A substring match lets a message carry added context, such as the field path
    // `platforms.linux-x86_64` in the last case.
    EXPECT_NE(m.error().find(c.says), std::string::npos) << m.error();
  }
}
