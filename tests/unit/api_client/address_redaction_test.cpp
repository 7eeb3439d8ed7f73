// Failure texts and log lines without the query or the "user:password@" part of an address.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/address_redaction.hpp"
#include "api_client/ascii_case.hpp"

namespace {

// The removal as it was done in rounds (each round linear, one round per layer of nested copies),
// kept as a second opinion on the one-pass removal.
namespace rounds {

std::string erase_every(std::string_view text, std::string_view piece) {
  if (piece.empty()) return std::string(text);
  std::vector<std::size_t> border(piece.size(), 0);
  for (std::size_t i = 1, k = 0; i < piece.size(); ++i) {
    while (k > 0 && piece[i] != piece[k]) k = border[k - 1];
    if (piece[i] == piece[k]) ++k;
    border[i] = k;
  }
  std::string out;
  std::vector<std::size_t> matched_after;
  for (char c : text) {
    std::size_t matched = matched_after.empty() ? 0 : matched_after.back();
    while (matched > 0 && c != piece[matched]) matched = border[matched - 1];
    if (c == piece[matched]) ++matched;
    out += c;
    matched_after.push_back(matched);
    if (matched == piece.size()) {
      out.erase(out.size() - piece.size());
      matched_after.resize(out.size());
    }
  }
  return out;
}

std::string_view user_part(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == url.npos) return {};
  std::size_t start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", start);
  auto at =
      url.substr(start, authority_end == url.npos ? url.npos : authority_end - start).rfind('@');
  if (at == std::string_view::npos || at == 0) return {};
  return url.substr(start, at + 1);
}

std::size_t scheme_length_at(std::string_view text, std::size_t i) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (api_client::starts_with_icase(text.substr(i), scheme)) return scheme.size();
  }
  return 0;
}

bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')' || c == '"' || c == '\'';
}

// The address rule: every http or https address without its user part and, when asked, its query.
std::string strip_address_parts(std::string_view text, bool drop_queries) {
  enum class In { text, authority, path, query } in = In::text;
  std::string out;
  std::size_t authority_start = 0;
  auto end_authority = [&] {
    if (in != In::authority) return;
    auto at = std::string_view(out).substr(authority_start).rfind('@');
    if (at != std::string_view::npos) out.erase(authority_start, at + 1);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (ends_address(c)) {
      end_authority();
      in = In::text;
    } else if (in == In::query) {
      ++i;
      continue;
    } else if (in != In::authority) {
      if (std::size_t n = scheme_length_at(text, i)) {
        out.append(text.substr(i, n));
        i += n;
        in = In::authority;
        authority_start = out.size();
        continue;
      }
    } else if (c == '/' || c == '?' || c == '#') {
      end_authority();
      in = In::path;
    }
    if (drop_queries && in == In::path && c == '?') {
      in = In::query;
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  end_authority();
  return out;
}

// The request's query (from "?" to "#" or the end) with and without its "?", and its user part,
// as far as they are removed.
std::vector<std::string> pieces_of(std::string_view url) {
  std::vector<std::string> pieces;
  if (auto q = url.find('?'); q != std::string_view::npos) {
    auto end = url.find('#', q);
    std::string_view query = url.substr(q, end == std::string_view::npos ? url.npos : end - q);
    if (query.size() > 1) pieces.emplace_back(query);
    if (query.size() > 8) pieces.emplace_back(query.substr(1));
  }
  if (auto user = user_part(url); !user.empty()) pieces.emplace_back(user);
  return pieces;
}

std::string strip_query(std::string text, std::string_view url) {
  for (;;) {
    std::string stripped = text;
    for (const std::string& piece : pieces_of(url)) stripped = erase_every(stripped, piece);
    stripped = strip_address_parts(stripped, true);
    if (stripped.size() == text.size()) return stripped;
    text = std::move(stripped);
  }
}

}  // namespace rounds

bool holds_a_piece(std::string_view text, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    if (text.find(piece) != std::string_view::npos) return true;
  }
  return false;
}

// A text of layers of the pieces, each split in two around the layers inside it, so that every
// removal joins the next layer out.
std::string nested(const std::vector<std::string>& pieces, std::size_t size) {
  std::vector<std::string_view> heads;  // the innermost first
  std::string tails;
  for (std::size_t layer = 0; tails.size() * 2 < size; ++layer) {
    std::string_view piece = pieces[layer % pieces.size()];
    heads.push_back(piece.substr(0, piece.size() / 2));
    tails += piece.substr(piece.size() / 2);
  }
  std::string text;
  for (auto head = heads.rbegin(); head != heads.rend(); ++head) text += *head;
  return text + tails;
}

}  // namespace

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
      // ... also where the copy goes on into the query of the address that it holds
      {"https://h/p?x=https://h/q?y=1", "?x=https://u@h/q?y=1", ""},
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
  // Addresses, queries and layers of copies that once made the stripping quadratic.
  EXPECT_EQ(api_client::strip_query(nested({"?token=abc", "ann:pw@"}, 1 << 20),
                                    "https://ann:pw@h/p?token=abc"),
            "");
  // Queries at the length where the automaton's states need more than 16 bits.
  for (std::size_t length : {65535, 65536, 65538}) {
    std::string query = "?";
    for (int i = 0; query.size() < length; ++i) query += "k" + std::to_string(i) + "=v&";
    query.resize(length);
    const std::string url = "https://ann:pw@h/p" + query;
    EXPECT_TRUE(api_client::strip_query(nested({query, "ann:pw@"}, 400000), url).empty()) << length;
  }
  std::string schemes;
  for (int i = 0; i < 16384; ++i) schemes += "https://";
  EXPECT_EQ(api_client::strip_query(schemes, "https://h/x"), schemes);
  const std::string path(200000, 'a');
  const std::string url = "https://h/" + path + "?" + std::string(20000, 'a') + "b";
  EXPECT_EQ(api_client::strip_query("for url (https://h/" + path + ")", url),
            "for url (https://h/" + path + ")");
}

TEST(AddressRedaction, RandomTextsKeepNoPieceAndNoAddressPart) {
  const std::string urls[] = {
      "https://ann:pw@h/p?token=abc",
      "http://u:p@h:1/x?k=v",
      "https://h/p?r=http://h",
      "https://ann@h/p?r=https://bo:x@h/q#f",
  };
  const std::string_view fragments[] = {"http://", "HTTPS://", "x@", "@", "?", "/", "#", " ", ")"};
  const std::string_view letters = "ahpkt=:x@?/";
  constexpr unsigned kSeed = 34;
  std::mt19937 random(kSeed);
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 100000; ++round) {
    const std::string& url = urls[below(std::size(urls))];
    const std::vector<std::string> pieces = rounds::pieces_of(url);
    std::string text;
    for (std::size_t n = 1 + below(10); n > 0; --n) {
      const std::string& piece = pieces[below(pieces.size())];
      switch (below(4)) {
        case 0: {
          std::size_t from = below(piece.size());
          text += piece.substr(from, 1 + below(piece.size() - from));
          break;
        }
        case 1:
          text += piece;
          break;
        case 2:
          text += fragments[below(std::size(fragments))];
          break;
        default:
          text += letters[below(letters.size())];
      }
    }
    const std::string out = api_client::strip_query(text, url);
    const std::string by_rule = rounds::strip_address_parts(text, true);
    auto fail = [&](const char* what) {
      ADD_FAILURE() << what << " (seed " << kSeed << ", text " << round << "): url " << url
                    << ", text \"" << text << "\" -> \"" << out << "\"";
    };
    if (holds_a_piece(out, pieces)) return fail("a piece is left");
    if (rounds::strip_address_parts(out, true) != out) return fail("an address keeps a part");
    if (!holds_a_piece(text, pieces) && !holds_a_piece(by_rule, pieces) && out != by_rule)
      return fail("a text without pieces changed beyond the address rule");
    if (api_client::strip_user_parts(text) != rounds::strip_address_parts(text, false))
      return fail("a log line lost more than user parts");
    // Where the first round's removal of pieces leaves none, also for the address rule, the rounds
    // end after one and the result is theirs. Otherwise both leave no piece and no address part,
    // but may differ in which of two overlapping removals they made.
    std::string first = text;
    for (const std::string& piece : pieces) first = rounds::erase_every(first, piece);
    if (!holds_a_piece(first, pieces) &&
        !holds_a_piece(rounds::strip_address_parts(first, true), pieces) &&
        out != rounds::strip_query(text, url))
      return fail("a result differs from the rounds' where they remove the same");
  }
}
