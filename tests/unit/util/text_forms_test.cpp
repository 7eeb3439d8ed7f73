/*
 * Checks the exact text of the utility library's output forms: quoted debug strings with escapes,
 * OS error messages with their code, links with pairing-token values and server user parts taken
 * out, UTC times in three layouts, and JSON in compact and indented layouts. Each test feeds fixed
 * inputs and compares whole strings, so any change to a form's punctuation, escapes or digits
 * fails here.
 */
#include "util/text_forms.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "util/json_write.hpp"
#include "util/time_text.hpp"

namespace {

TEST(TextForms, DebugForm) {
  EXPECT_EQ(util::debug_text("plain"), "\"plain\"");
  EXPECT_EQ(util::debug_text("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  EXPECT_EQ(util::debug_text(std::string("x\0y\x1b\x7f", 5)), R"("x\0y\u{1b}\u{7f}")");
  // Non-ASCII letters and single quotes pass through unescaped; only the double quote is escaped.
  EXPECT_EQ(util::debug_text("Bjørn 'x'"), "\"Bjørn 'x'\"");
  EXPECT_EQ(util::debug_text("\xc2\x85"), R"("\u{85}")");
  // An empty optional prints None; a present one prints its debug form inside Some(...).
  EXPECT_EQ(util::debug_optional(std::nullopt), "None");
  EXPECT_EQ(util::debug_optional(std::string("ann\"e")), R"(Some("ann\"e"))");
}

TEST(TextForms, OsErrorForm) {
  // The form is the system's message for the code followed by its number, both for a bare errno
  // and for a std::error_code.
  EXPECT_EQ(util::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(util::os_error_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
}

TEST(TextForms, PairingTokensAreLeftOut) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Every '?' here opens a query whose key runs up to the same distant "=", so rescanning from
  // each one would cover the long run again and again.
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
    // Only the first 80 characters of the input are printed on failure, keeping the long cases
    // readable.
    EXPECT_EQ(util::redact_link_secrets(c.in), c.out) << c.in.substr(0, 80);
  }
}

TEST(TimeText, FractionDigitsFollowTheSubSecondPart) {
  using namespace std::chrono;
  // base has no sub-second part, so each case's extra is the whole fraction.
  auto base = sys_days{2025y / March / 4} + 9h + 15min + 2s;
  struct Case {
    nanoseconds extra;
    const char* rfc;
    const char* note;
  };
  // Digits come in groups of three up to the smallest unit that holds the fraction exactly: 250ms
  // gives .250, not .25; 123456us gives six; any odd nanosecond gives nine; a whole second gets
  // none.
  const Case cases[] = {
      {0ns, "2025-03-04T09:15:02Z", "2025-03-04 09:15:02 UTC"},
      {250ms, "2025-03-04T09:15:02.250Z", "2025-03-04 09:15:02.250 UTC"},
      {123456us, "2025-03-04T09:15:02.123456Z", "2025-03-04 09:15:02.123456 UTC"},
      {1ns, "2025-03-04T09:15:02.000000001Z", "2025-03-04 09:15:02.000000001 UTC"},
      {999999999ns, "2025-03-04T09:15:02.999999999Z", "2025-03-04 09:15:02.999999999 UTC"},
  };
  for (const auto& c : cases) {
    util::UtcTime t = base + c.extra;
    EXPECT_EQ(util::rfc3339_text(t), c.rfc);
    EXPECT_EQ(util::note_time_text(t), c.note);
  }
  // The log form keeps the date and time to the second in brackets and drops the 250 ms.
  EXPECT_EQ(util::log_time_text(base + 250ms), "[2025-03-04][09:15:02]");
  // Before 1970 the count is negative; 500 ms before the epoch must still print as second 59 plus
  // .500, so the split rounds down rather than toward zero.
  EXPECT_EQ(util::rfc3339_text(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500Z");
}

TEST(JsonWrite, Layouts) {
  // ordered_json keeps the insertion order b, a, n instead of sorting keys.
  nlohmann::ordered_json v = {{"b", "Ærø \"q\" \x01"}, {"a", nullptr}, {"n", -5}};
  EXPECT_EQ(util::json::compact(v), "{\"b\":\"Ærø \\\"q\\\" \\u0001\",\"a\":null,\"n\":-5}");
  EXPECT_EQ(util::json::indented(v),
            "{\n  \"b\": \"Ærø \\\"q\\\" \\u0001\",\n  \"a\": null,\n  \"n\": -5\n}");
  // An empty array stays on one line.
  EXPECT_EQ(util::json::indented(nlohmann::ordered_json::array()), "[]");
}

}  // namespace
