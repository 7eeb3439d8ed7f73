// Failure texts and log lines without the query or the "user:password@" part of an address.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "api_client/address_redaction.hpp"

TEST(AddressRedaction, AddressWithoutQueryEndsBeforeTheQueryOrFragment) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/a?sig=1#f", "https://h/a"},
      {"https://h/a#f?x", "https://h/a"},
      {"https://ann:pw@h/a", "https://ann:pw@h/a"},
      {"https://h/a", "https://h/a"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(api_client::address_without_query(url), shown);
}

TEST(AddressRedaction, FailureTextsLoseTheQuery) {
  std::string url = "http://s3.local/bucket/key?X-Amz-Signature=abc&X-Amz-Credential=def";
  EXPECT_EQ(api_client::strip_query("failed for " + url + " now", url),
            "failed for http://s3.local/bucket/key now");
  EXPECT_EQ(api_client::strip_query("see (https://other/x?token=1)", url), "see (https://other/x)");
  EXPECT_EQ(api_client::strip_query("query X-Amz-Signature=abc&X-Amz-Credential=def repeated", url),
            "query  repeated");
}

TEST(AddressRedaction, NoCopyOfTheQueryIsLeftWhereRemovalsJoinTheTextAround) {
  struct Case {
    std::string url;
    std::string in;
    std::string out;
  } cases[] = {
      {"https://h/p?token=abc", "failed for https://h/p?token=abc now",
       "failed for https://h/p now"},
      {"https://h/p?token=abc", "token=abc alone", " alone"},
      // a copy around a removed one, with and without its "?"
      {"https://h/p?token=abc", "x ?token=atoken=abcbc y", "x ? y"},
      {"https://h/p?token=abc", "x ??token=abctoken=abc y", "x  y"},
      {"https://h/p?token=abc", "?to?token=abcken=abc", ""},
      // a short query is removed with its "?" only, copies formed by joining included
      {"https://h/p?k=v", "k=v ?k?k=v=v", "k=v "},
      // one kind of removal forms a copy of another
      {"https://ann:pw@h/p?token=abc", "?tokann:pw@en=abc", ""},
      {"https://ann:pw@h/p?token=abc", "as ann:?token=abcpw@h", "as h"},
      {"https://h/p?x=https://h/", "see ?x=https://u@h/ end", "see  end"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_client::strip_query(c.in, c.url), c.out) << c.in;
}

TEST(AddressRedaction, RandomTextsOfQueryPiecesKeepNoCopy) {
  const std::string url = "https://ann:pw@h/p?token=abc";
  const std::string pieces[] = {"?",         "token=", "abc",      "to",      "ken=a",
                                "bc",        "ann:",   "pw@",      "ann:pw@", "?token=abc",
                                "token=abc", " ",      "https://", "h/p"};
  std::mt19937 random(29);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int n = std::uniform_int_distribution(1, 12)(random); n > 0; --n) {
      text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    }
    const std::string out = api_client::strip_query(text, url);
    for (std::string copy : {"token=abc", "ann:pw@"}) {
      EXPECT_EQ(out.find(copy), std::string::npos) << text << " -> " << out;
    }
  }
}

TEST(AddressRedaction, FailureTextsLoseTheUserPart) {
  const std::string url = "http://ann:PASS-x@127.0.0.1:1/api/x?k=v";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"error sending request for url (http://ann:PASS-x@127.0.0.1:1/api/x): refused",
       "error sending request for url (http://127.0.0.1:1/api/x): refused"},
      // wherever the request's user part is repeated, and in any other address
      {"as ann:PASS-x@127.0.0.1", "as 127.0.0.1"},
      {"see HTTPS://bo:pw@other.example?t=1 and (https://cy@third/a?b=c)",
       "see HTTPS://other.example and (https://third/a)"},
      {"a path may hold @: https://h/x@y", "a path may hold @: https://h/x@y"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_client::strip_query(c.in, url), c.out) << c.in;
}

TEST(AddressRedaction, LogLinesLoseOnlyTheUserPart) {
  EXPECT_EQ(api_client::strip_user_parts("http://ann:pw@h:1/a?k=v"), "http://h:1/a?k=v");
  EXPECT_EQ(api_client::strip_user_parts("https://h/x@y"), "https://h/x@y");
}

TEST(AddressRedaction, StrippingIsLinear) {
  // Addresses and queries that once made the stripping quadratic.
  std::string schemes;
  for (int i = 0; i < 16384; ++i) schemes += "https://";
  EXPECT_EQ(api_client::strip_query(schemes, "https://h/x"), schemes);
  const std::string path(200000, 'a');
  const std::string url = "https://h/" + path + "?" + std::string(20000, 'a') + "b";
  EXPECT_EQ(api_client::strip_query("for url (https://h/" + path + ")", url),
            "for url (https://h/" + path + ")");
}
