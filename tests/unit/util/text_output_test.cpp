/*
 * Pins the exact text of debug-quoted strings, OS error messages, UTC timestamps and JSON layouts,
 * each test comparing fixed inputs with whole expected strings, one header per form under test.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "util/debug_text.hpp"
#include "util/json_write.hpp"
#include "util/os_error_text.hpp"
#include "util/time_text.hpp"

namespace {

TEST(DebugText, Forms) {
  EXPECT_EQ(util::debug_text("plain"), "\"plain\"");
  EXPECT_EQ(util::debug_text("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  EXPECT_EQ(util::debug_text(std::string("x\0y\x1b\x7f", 5)), R"("x\0y\u{1b}\u{7f}")");
  EXPECT_EQ(util::debug_text("Bjørn 'x'"), "\"Bjørn 'x'\"");
  EXPECT_EQ(util::debug_text("\xc2\x85"), R"("\u{85}")");
  EXPECT_EQ(util::debug_optional(std::nullopt), "None");
  EXPECT_EQ(util::debug_optional(std::string("ann\"e")), R"(Some("ann\"e"))");
}

TEST(OsErrorText, Form) {
  EXPECT_EQ(util::os_error_text(ENOENT), "No such file or directory (os error 2)");
  // A std::error_code in the system category gives the same form as the bare errno.
  EXPECT_EQ(util::os_error_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
}

TEST(TimeText, FractionDigitsFollowTheSubSecondPart) {
  using namespace std::chrono;
  auto base = sys_days{2025y / March / 4} + 9h + 15min + 2s;
  struct Case {
    nanoseconds extra;
    const char* rfc;
    const char* note;
  };
  // The fraction grows in steps of three digits, from none up to nine.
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
  EXPECT_EQ(util::log_time_text(base + 250ms), "[2025-03-04][09:15:02]");
  // A negative count before the epoch must split by rounding down, giving second 59 and .500.
  EXPECT_EQ(util::rfc3339_text(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500Z");
}

TEST(JsonWrite, Layouts) {
  nlohmann::ordered_json v = {{"b", "Ærø \"q\" \x01"}, {"a", nullptr}, {"n", -5}};
  // Insertion order is kept and only quotes and control bytes are escaped.
  EXPECT_EQ(util::json::compact(v), "{\"b\":\"Ærø \\\"q\\\" \\u0001\",\"a\":null,\"n\":-5}");
  EXPECT_EQ(util::json::indented(v),
            "{\n  \"b\": \"Ærø \\\"q\\\" \\u0001\",\n  \"a\": null,\n  \"n\": -5\n}");
  EXPECT_EQ(util::json::indented(nlohmann::ordered_json::array()), "[]");
}

}  // namespace
