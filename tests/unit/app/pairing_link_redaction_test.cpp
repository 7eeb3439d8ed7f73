/*
 * Runs a table of link texts through redact_link_secrets and checks the exact result. pairingToken
 * values are emptied and user parts are cut from server addresses, while look-alike keys, text
 * outside a query and an "@" past the host stay as written.
 */
#include "app/pairing_link_redaction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PairingLinkRedaction, PairingTokensAreLeftOut) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each mark could start a query, so each is a key candidate waiting for the distant "=". The two
  // cases pass only if those candidates neither change the text nor hide the token that follows
  // them.
  const std::string many_marks(131071, '?');
  const Case cases[] = {
      {"tavrelund://connect?server=https%3A%2F%2Fx&pairingToken=abc123&apiBase=/w",
       "tavrelund://connect?server=https%3A%2F%2Fx&pairingToken=&apiBase=/w"},
      {"tavrelund://connect?pairingToken=abc", "tavrelund://connect?pairingToken="},
      // a value runs to "&", "#" or the end, over quotes and blanks (a debugging list included)
      {R"(["tavrelund://connect?pairingToken=s1","tavrelund://connect?a=1&pairingToken=s2#f"])",
       R"(["tavrelund://connect?pairingToken=&pairingToken=#f"])"},
      {R"(argv=["p", "tavrelund://connect?pairingToken=a b"c"])",
       R"(argv=["p", "tavrelund://connect?pairingToken=)"},
      {"x?pairingToken=a\tb\nc&k=v", "x?pairingToken=&k=v"},
      {"x?pairingToken=a&pairingToken=b", "x?pairingToken=&pairingToken="},
      {"x?pairing%54oken=secret", "x?pairing%54oken="},
      {"x?mypairingToken=keep&pairingTokenX=keep", "x?mypairingToken=keep&pairingTokenX=keep"},
      {"x?a?pairingToken=s", "x?a?pairingToken="},
      {"no query pairingToken=keep", "no query pairingToken=keep"},
      {"x?pairingToken", "x?pairingToken"},
      // the user part of a server address goes, written plainly or escaped
      {"x?server=http://ann:pw@h:1/p&pairingToken=t", "x?server=http://h:1/p&pairingToken="},
      {"x?server=https%3A%2F%2Fann%3Apw%40h%3A1&k=v", "x?server=https%3A%2F%2Fh%3A1&k=v"},
      {"x?server=http://a@b@h", "x?server=http://h"},
      {R"(["x?server=http://ann:pw@h", "y"])", R"(["x?server=http://h", "y"])"},
      {"x?server=http://h/p@q&apiBase=@evil", "x?server=http://h/p@q&apiBase=@evil"},
      {"x?server=ann@h&myserver=http://a@h", "x?server=ann@h&myserver=http://a@h"},
      // one pass, however many keys start before a distant "="
      {many_marks + "=", many_marks + "="},
      {many_marks + "pairingToken=s", many_marks + "pairingToken="},
  };
  for (const auto& c : cases) {
    // Only the first 80 characters go into a failure message, so the long cases stay readable.
    EXPECT_EQ(app::redact_link_secrets(c.in), c.out) << c.in.substr(0, 80);
  }
}

}  // namespace
