/*
 * Tests parse_pairing_link, which turns a connect link into a server, a pairing token and an API
 * base, and decode_query, which splits its query and form-decodes it. The link tests cover
 * decoding, the shown origin, refused servers and API bases with their exact errors, defaults,
 * repeated and missing keys, and errors for unparsable links that quote no part of the link.
 */
#include "app/pairing_link.hpp"

#include <gtest/gtest.h>

namespace {

using app::parse_pairing_link;
using namespace std::string_literals;

// The server arrives percent-escaped and comes back decoded; the other two values are plain.
TEST(PairingLink, ReadsServerTokenAndApiBase) {
  auto link = parse_pairing_link(
      "tavrelund://connect?server=https%3A%2F%2Fsrv.example%3A8443&pairingToken=abc&apiBase=/api");
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(link->server, "https://srv.example:8443");
  EXPECT_EQ(link->pairing_token, "abc");
  EXPECT_EQ(link->api_base, "/api");
}

TEST(PairingLink, TheServerIsShownAsTheOriginTheExchangeGoesTo) {
  auto link = parse_pairing_link(
      "tavrelund://connect?server=HTTPS%3A%2F%2FSrv.example%3A8443%2Ftenant&pairingToken=abc");
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(link->server, "HTTPS://Srv.example:8443/tenant");
  // shown_server keeps only the scheme, host and port of the decoded server, lower-cased and with
  // the path dropped, and it agrees with exchange_origin.
  EXPECT_EQ(link->shown_server, "https://srv.example:8443");
  EXPECT_EQ(link->exchange_origin, (api_client::Origin{"https", "srv.example", "8443"}));
  link =
      parse_pairing_link("tavrelund://connect?server=http%3A%2F%2F%5B%3A%3A1%5D&pairingToken=abc");
  ASSERT_TRUE(link.has_value()) << link.error();
  // With no port written, the http default of 80 is added, and the brackets around the address
  // stay.
  EXPECT_EQ(link->shown_server, "http://[::1]:80");
}

TEST(PairingLink, ServersThatShowSomethingElseAreRefused) {
  for (std::string server :
       {"%00", "%E2%80%A8", "%E2%80%A9", "%E2%80%AA", "%E2%80%AE", "%E2%81%A6", "%E2%81%A9",
        "%E2%80%8B", "%E2%80%8F", "%E2%81%A0", "%EF%BB%BF", "%D8%9C", "%1B", "%C2%9B"}) {
    // Each escape sits in the path between "x" and "y", so the refusal comes from the character
    // itself and not from where it stands.
    auto link = parse_pairing_link("tavrelund://connect?server=https%3A%2F%2Fa%2Fx" + server +
                                   "y&pairingToken=t");
    ASSERT_FALSE(link.has_value()) << server;
    EXPECT_EQ(link.error(), "Invalid server in URL") << server;
  }
  // Refused here: no scheme, schemes other than http and https, an empty host, a port too large,
  // and any user part, whether escaped or plain.
  for (const char* server :
       {"a", "a.example%3A443", "ftp%3A%2F%2Fa", "file%3A%2F%2F%2Fetc", "http%3A%2F%2F",
        "https%3A%2F%2Fa%3A99999",
        // user parts: the host shown first is not the one contacted
        "https%3A%2F%2Fann%40a", "https%3A%2F%2Fann%3Apw%40a", "https%3A%2F%2F%40a",
        "https%3A%2F%2F%3A%40a", "https://trusted.example:443@a"}) {
    auto link = parse_pairing_link("tavrelund://connect?server="s + server + "&pairingToken=t");
    ASSERT_FALSE(link.has_value()) << server;
    EXPECT_EQ(link.error(), "Invalid server in URL") << server;
  }
  // their neighbours are not refused
  EXPECT_TRUE(parse_pairing_link(
      "tavrelund://connect?server=https%3A%2F%2Fa%2F%E2%80%90%E2%81%A5%C3%B8&pairingToken=t"));
}

TEST(PairingLink, AnApiBaseThatIsNoPlainPathIsRefused) {
  // Refused: an escaped "@" that would turn the base into a user part and a host, a leading "//"
  // plain or escaped, a backslash, an escaped query or fragment mark, a ".." segment, and a base
  // without a leading "/".
  for (const char* base : {"%40h%3A1%2Fwebadmin%2Fapi", "//h/x", "%2F%2Fh", "/a%5Cb", "/a%3F",
                           "/a%23", "/a/../b", "api"}) {
    auto link =
        parse_pairing_link("tavrelund://connect?server=https://a&pairingToken=t&apiBase="s + base);
    ASSERT_FALSE(link.has_value()) << base;
    EXPECT_EQ(link.error(), "Invalid apiBase in URL") << base;
  }
}

TEST(PairingLink, MissingOrEmptyApiBaseIsTheDefault) {
  // An empty apiBase counts as absent, and both give "/webadmin/api".
  for (const char* text : {"tavrelund://connect?server=https://a&pairingToken=t",
                           "tavrelund://connect?server=https://a&pairingToken=t&apiBase="}) {
    auto link = parse_pairing_link(text);
    ASSERT_TRUE(link.has_value()) << text;
    EXPECT_EQ(link->api_base, "/webadmin/api") << text;
  }
}

// Keys are read left to right, and a later value overwrites an earlier one.
TEST(PairingLink, LastValueOfARepeatedKeyWins) {
  auto link = parse_pairing_link(
      "tavrelund://connect?server=https://first&pairingToken=t&server=https://second");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->server, "https://second");
}

TEST(PairingLink, MissingOrEmptyRequiredKeys) {
  // A key written without "=" counts as empty, and a link without a "?" has no query at all.
  for (const char* text : {
           "tavrelund://connect?Server=https://a&pairingToken=t",  // keys are case-sensitive
           "tavrelund://connect?server=https://a", "tavrelund://connect?pairingToken=t",
           "tavrelund://connect?server=&pairingToken=t",
           "tavrelund://connect?server=https://a&pairingToken", "tavrelund://connect",
           "tavrelund://connect#server=https://a&pairingToken=t",  // a fragment is no query
       }) {
    auto link = parse_pairing_link(text);
    ASSERT_FALSE(link.has_value()) << text;
    EXPECT_EQ(link.error(), "Missing server or pairingToken in URL") << text;
  }
}

TEST(PairingLink, HostIsNotCheckedBeyondThePrefix) {
  // Only the start of the link is compared, so a longer host such as "connectnow" still parses.
  auto link = parse_pairing_link("tavrelund://connectnow?server=https://a&pairingToken=t");
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(link->server, "https://a");
}

TEST(PairingLink, UnparsableLinksCarryTheParsersDescriptionButNoPartOfTheLink) {
  for (std::string text : {"tavrelund://connect:99999?server=a&pairingToken=SECRET1"s,
                           "tavrelund://connect?server=a b&pairingToken=SECRET1"s,
                           "tavrelund://connect?server=a&pairingToken=SECRET1\0x"s,
                           "tavrelund://conn ect?server=a&pairingToken=SECRET1"s}) {
    auto link = parse_pairing_link(text);
    ASSERT_FALSE(link.has_value()) << text;
    EXPECT_TRUE(link.error().starts_with("Invalid URL: ")) << link.error();
    // Beyond the prefix, the error holds the parser's own description.
    EXPECT_GT(link.error().size(), std::string("Invalid URL: ").size());
    EXPECT_EQ(link.error().find("SECRET1"), std::string::npos) << link.error();
  }
}

TEST(DecodeQuery, FormDecoding) {
  struct Case {
    std::string query;
    std::string key, value;
  } cases[] = {
      {"k=a+b", "k", "a b"},                     // "+" is a blank
      {"k=a%2Bb", "k", "a+b"},                   // an escaped "+" stays a plus
      {"k=%41%e2%82%ac", "k", "A\xE2\x82\xAC"},  // escapes of either case, UTF-8 kept
      {"k=%zz%4", "k", "%zz%4"},                 // broken escapes are kept as written
      {"k=%FF", "k", "\xEF\xBF\xBD"},            // invalid UTF-8 is replaced
      {"k=%C3%28", "k", "\xEF\xBF\xBD("},        // one replacement per broken sequence
      {"k=%E2%82", "k", "\xEF\xBF\xBD"},         // a cut sequence is one replacement
      {"k", "k", ""},                            // a key without "=" has an empty value
      {"k=a=b", "k", "a=b"},                     // split at the first "=" only
      {"%6B=v", "k", "v"},                       // keys are decoded too
  };
  for (const auto& c : cases) {
    // Every case holds exactly one key and value pair, so a wrong split shows up as a wrong count.
    auto pairs = app::decode_query(c.query);
    ASSERT_EQ(pairs.size(), 1u) << c.query;
    EXPECT_EQ(pairs[0].first, c.key) << c.query;
    EXPECT_EQ(pairs[0].second, c.value) << c.query;
  }
  // Empty pieces between "&" signs are skipped, which leaves the two real pairs.
  EXPECT_EQ(app::decode_query("&&a=1&&b=2&").size(), 2u);
  // An empty query gives no pairs, not one empty pair.
  EXPECT_TRUE(app::decode_query("").empty());
}

}  // namespace
