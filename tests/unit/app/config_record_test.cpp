/*
 * Tests the readers and writers for the stored application config and the token pair. AppConfig
 * and StoredTokens can be read either from an object with named keys or from a positional array.
 * read_text reports a failure as its reason followed by the line and column where reading stopped,
 * while read on an already parsed value gives only the bare reason. The writer checks cover the
 * compact page form, the indented file form and the token text, each with a fixed set and order of
 * keys.
 */
#include "app/config_record.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "app/token_store.hpp"
#include "util/json_write.hpp"

namespace {

using app::StoredTokens;
using model::AppConfig;
using util::json::read;
using util::json::read_text;

// Lower-case hexadecimal groups of 8-4-4-4-12 digits, with version digit 4 and variant digit 8, 9,
// a or b: the random UUID layout.
const std::regex kClientId("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(ClientId, RandomVersion4InLowerCaseGroups) {
  std::set<std::string> seen;
  // All 200 ids must match and all must differ; a single repeat makes the set smaller than 200.
  for (int i = 0; i < 200; ++i) {
    auto id = app::generate_client_id();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, kClientId)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(AppConfigReader, ObjectForm) {
  // Unknown keys such as "extra" are skipped whatever their value, and null for an optional token
  // reads as absent.
  auto c = read_text<AppConfig>(
      R"({"serverUrl":"https://s","apiBase":"/api","authToken":"a","refreshToken":null,)"
      R"("username":"ann","clientId":"cid","extra":{"x":[1]}})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->server_url, "https://s");
  EXPECT_EQ(c->api_base, "/api");
  EXPECT_EQ(c->auth_token, "a");
  EXPECT_FALSE(c->refresh_token);
  EXPECT_EQ(c->username, "ann");
  EXPECT_EQ(c->client_id, "cid");

  // Only serverUrl and apiBase are required. A missing clientId is filled with a newly generated
  // id, and the next read shows it differs on each read.
  auto minimal = read_text<AppConfig>(R"({"serverUrl":"","apiBase":"/w"})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->username);
  EXPECT_FALSE(minimal->auth_token);
  EXPECT_TRUE(std::regex_match(minimal->client_id, kClientId));
  auto again = read_text<AppConfig>(R"({"serverUrl":"","apiBase":"/w"})");
  EXPECT_NE(again->client_id, minimal->client_id);
}

TEST(AppConfigReader, Failures) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Positions count from 1 and point just past where reading stopped. For example, the
  // missing-field cases report column 16, the closing brace of a 16-character object. Array cases
  // state the expected length of 6, and seven elements report "expected fewer elements" instead.
  const Case cases[] = {
      {R"({"apiBase":"/w"})", "missing field `serverUrl` at line 1 column 16"},
      {R"({"clientId":"x"})", "missing field `serverUrl` at line 1 column 16"},
      {R"({"serverUrl":""})", "missing field `apiBase` at line 1 column 16"},
      {R"({"serverUrl":"","serverUrl":""})", "duplicate field `serverUrl` at line 1 column 27"},
      {R"({"serverUrl":"","apiBase":"/w","username":5})",
       "invalid type: integer `5`, expected a string at line 1 column 43"},
      {R"({"serverUrl":"","apiBase":"/w","clientId":null})",
       "invalid type: null, expected a string at line 1 column 46"},
      {R"("https://s")",
       "invalid type: string \"https://s\", expected struct AppConfig at line 1 column 11"},
      {"[]", "invalid length 0, expected struct AppConfig with 6 elements at line 1 column 2"},
      {R"(["s"])",
       "invalid length 1, expected struct AppConfig with 6 elements at line 1 column 5"},
      {R"(["s","/w"])",
       "invalid length 4, expected struct AppConfig with 6 elements at line 1 column 10"},
      {R"(["s","/w",null,null,null,"c","x"])",
       "invalid length 7, expected fewer elements in array at line 1 column 33"},
      {R"({"serverUrl":"","apiBase":"/w"} {})", "trailing characters at line 1 column 33"},
  };
  for (const auto& c : cases) {
    auto r = read_text<AppConfig>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// The array form takes the fields in the order serverUrl, apiBase, authToken, refreshToken,
// username, clientId. With five elements clientId is generated; with six it comes from the sixth.
TEST(AppConfigReader, ArrayForm) {
  auto five = read_text<AppConfig>(R"(["s","/w","a",null,"u"])");
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->auth_token, "a");
  EXPECT_EQ(five->username, "u");
  EXPECT_TRUE(std::regex_match(five->client_id, kClientId));
  auto six = read_text<AppConfig>(R"(["s","/w",null,null,null,"c"])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_FALSE(six->username);
  EXPECT_EQ(six->client_id, "c");
}

TEST(AppConfigReader, ArgumentValueAnswersBareMessages) {
  // The duplicate key survives parse and is reported by read on the config element. No source text
  // is at hand, so the message has no line and column.
  auto args = util::json::parse(R"({"config":{"serverUrl":"x","serverUrl":"y","apiBase":"/w"}})");
  ASSERT_TRUE(args);
  EXPECT_EQ(read<AppConfig>(*args->find("config")).error(), "duplicate field `serverUrl`");
}

TEST(StoredTokensReader, Forms) {
  // Token files use snake_case keys, unlike the config's camelCase, and their array form is [auth,
  // refresh].
  auto both = read_text<StoredTokens>(R"({"auth_token":"a","refresh_token":"r","x":1})");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->auth_token, "a");
  EXPECT_EQ(both->refresh_token, "r");
  auto none = read_text<StoredTokens>(R"({"auth_token":null})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->auth_token);
  EXPECT_FALSE(none->refresh_token);
  auto pair = read_text<StoredTokens>(R"(["a",null])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->auth_token, "a");
  EXPECT_EQ(read_text<StoredTokens>(R"(["a"])").error(),
            "invalid length 1, expected struct StoredTokens with 2 elements at line 1 column 5");
  EXPECT_EQ(read_text<StoredTokens>(R"({"auth_token":"a","auth_token":"b"})").error(),
            "duplicate field `auth_token` at line 1 column 30");
  EXPECT_EQ(read_text<StoredTokens>("5").error(),
            "invalid type: integer `5`, expected struct StoredTokens at line 1 column 1");
}

// The tokens set on this record must appear in neither form. The username mixes a non-ASCII
// letter, quotes and a backslash, so only the quote and backslash get escaped while the UTF-8
// passes through unchanged.
TEST(ConfigForms, PageAndFileFormsHaveFourKeysInOrder) {
  AppConfig c;
  c.server_url = "https://x.example";
  c.api_base = "/webadmin/api";
  c.auth_token = "secret-a";
  c.refresh_token = "secret-r";
  c.username = "Bjørn \"B\"\\";
  c.client_id = "0e0f2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b";
  EXPECT_EQ(util::json::compact(app::config_page_form(c)),
            R"({"serverUrl":"https://x.example","apiBase":"/webadmin/api",)"
            R"("username":"Bjørn \"B\"\\","clientId":"0e0f2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b"})");
  // The file form indents by two spaces and ends at the closing brace with no trailing newline.
  EXPECT_EQ(app::config_file_form(c),
            "{\n"
            "  \"serverUrl\": \"https://x.example\",\n"
            "  \"apiBase\": \"/webadmin/api\",\n"
            "  \"username\": \"Bjørn \\\"B\\\"\\\\\",\n"
            "  \"clientId\": \"0e0f2a4c-1b2d-4e5f-8a9b-0c1d2e3f4a5b\"\n"
            "}");
  // default_config has an empty server address, the default API base, a null username and a fresh
  // 36-character client id.
  auto d = app::default_config();
  auto page = util::json::compact(app::config_page_form(d));
  EXPECT_EQ(page, R"({"serverUrl":"","apiBase":"/webadmin/api","username":null,"clientId":")" +
                      d.client_id + "\"}");
  EXPECT_EQ(d.client_id.size(), 36u);
}

TEST(StoredTokensText, OnlyPresentTokensAuthFirst) {
  // Absent tokens are left out instead of written as null. When both are present, auth_token comes
  // first.
  EXPECT_EQ(app::stored_tokens_text({}), "{}");
  EXPECT_EQ(app::stored_tokens_text({std::nullopt, "r"}), R"({"refresh_token":"r"})");
  EXPECT_EQ(app::stored_tokens_text({"a", "r"}), R"({"auth_token":"a","refresh_token":"r"})");
}

}  // namespace
