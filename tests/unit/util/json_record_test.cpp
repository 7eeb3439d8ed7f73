/*
 * Exercises the JSON record reader. A type becomes readable through a json_record overload in its
 * own namespace, chosen by a std::type_identity tag, that returns a static Record marking each
 * field as required, optional or defaulted. read_text parses and reads in one step and adds the
 * line and column of a failure. parse followed by read gives the bare message. The tests cover
 * object and array forms, exact error texts, integer bounds, nested records, lists, maps and
 * repeated keys.
 */
#include "util/json_record.hpp"

#include <gtest/gtest.h>

namespace sample {

struct Sample {
  std::string name;
  std::int32_t count = 0;
  std::optional<std::string> note;
  std::uint32_t days = 0;
  // The struct default is false, but the record's defaulting function gives true, so an absent
  // flag reads as true and the two defaults can be told apart.
  bool flag = false;
};

// The field order here sets the positions used by the array form: name, count, note, days, flag.
// As a function-local static, the record is built once and the returned reference stays valid.
const util::json::Record<Sample>& json_record(std::type_identity<Sample>) {
  using namespace util::json;
  static const Record<Sample> record{
      "Sample",
      {
          required_field("name", &Sample::name),
          required_field("count", &Sample::count),
          optional_field("note", &Sample::note),
          required_field("days", &Sample::days),
          defaulted_field("flag", &Sample::flag, [] { return true; }),
      }};
  return record;
}

struct Numbers {
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
};

// Every field is defaulted, so each range case may name only the one field it probes.
const util::json::Record<Numbers>& json_record(std::type_identity<Numbers>) {
  using namespace util::json;
  static const Record<Numbers> record{"Numbers",
                                      {
                                          defaulted_field("i32", &Numbers::i32),
                                          defaulted_field("u32", &Numbers::u32),
                                          defaulted_field("i64", &Numbers::i64),
                                          defaulted_field("u64", &Numbers::u64),
                                      }};
  return record;
}

struct Outer {
  std::vector<Sample> items;
  std::map<std::string, Numbers> by_name;
  util::json::Value any;
};

// Composes the other records: a list of Sample and a string-keyed map of Numbers. The map is read
// from the key byName, which differs from the member name.
const util::json::Record<Outer>& json_record(std::type_identity<Outer>) {
  using namespace util::json;
  static const Record<Outer> record{"Outer",
                                    {
                                        required_field("items", &Outer::items),
                                        defaulted_field("byName", &Outer::by_name),
                                        defaulted_field("any", &Outer::any),
                                    }};
  return record;
}

}  // namespace sample

namespace {

using sample::Numbers;
using sample::Outer;
using sample::Sample;
using util::json::read;
using util::json::read_text;

// The unknown key x holds a nested "name":5 of the wrong type, yet reading succeeds, so unknown
// values are skipped without being checked against Sample's fields.
TEST(JsonRecord, ReadsObjectSkippingUnknownKeysOfAnyValue) {
  auto r = read_text<Sample>(
      R"({"x":{"deep":[1,{"name":5}]},"name":"a","count":-3,"days":7,"note":null,"y":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "a");
  EXPECT_EQ(r->count, -3);
  EXPECT_EQ(r->days, 7u);
  EXPECT_FALSE(r->note);
  EXPECT_TRUE(r->flag);  // defaulted by its function
}

// Columns are one-based and point at the character where the fault became known. In the first case
// the text is 22 characters long, and column 22 is its closing brace, where days is found missing.
// For the duplicate, column 18 is the closing quote of the second "name".
TEST(JsonRecord, FailureTextsFromText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":"a","count":1})", "missing field `days` at line 1 column 22"},
      {R"({"count":1,"days":1})", "missing field `name` at line 1 column 20"},
      {R"({"name":"a","name":"b","count":1,"days":1})",
       "duplicate field `name` at line 1 column 18"},
      {R"({"name":"x","count":"x","days":1})",
       "invalid type: string \"x\", expected i32 at line 1 column 23"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"a","count":1,"days":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 31"},
      {R"({"name":"a","count":1,"days":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 32"},
      {R"({"name":"a","count":1,"days":1,"flag":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 43"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
      {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {"12", "invalid type: integer `12`, expected struct Sample at line 1 column 2"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"(["a",1])", "invalid length 2, expected struct Sample with 5 elements at line 1 column 7"},
      {R"(["a",1,null,2,true,3])",
       "invalid length 6, expected fewer elements in array at line 1 column 21"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"1-", "trailing characters at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n\"name\":\"a\"", "EOF while parsing an object at line 2 column 10"},
      {"[\"a\",", "EOF while parsing a list at line 1 column 5"},
      {"{\"name\":\"ab", "EOF while parsing a string at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Sample>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonRecord, LineAndColumnCountFromTheLastLineBreak) {
  auto r = read_text<Sample>("{\n  \"name\": 5\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: integer `5`, expected a string at line 2 column 11");
}

TEST(JsonRecord, ArrayFormFollowsFieldKinds) {
  // the defaulted last field may be left out, the optional one may not
  auto r = read_text<Sample>(R"(["a",2,"n",3])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->note, "n");
  EXPECT_TRUE(r->flag);
  auto full = read_text<Sample>(R"(["a",2,null,3,false])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_FALSE(full->flag);
  // The length message names all five elements, even though four would have been accepted here.
  auto short_one = read_text<Sample>(R"(["a",2])");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(),
            "invalid length 2, expected struct Sample with 5 elements at line 1 column 7");
}

// The \x01 is a raw control character inside a string, which JSON forbids. The check only requires
// a position in the message, so the string's content must not appear in it.
TEST(JsonRecord, SyntaxErrorsNeverShowWhatWasRead) {
  auto r = read_text<Sample>("{\"name\":\"secret\x01value\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("at line 1 column"), std::string::npos) << r.error();
}

// Each text is parsed first and then read from the Value, so the messages carry no position. The
// first case holds each type's extremes and must read exactly. 1e3 is reported as floating point
// `1000.0` even though its value is whole. 9223372036854775808 is one past the i64 maximum.
TEST(JsonRecord, IntegerRanges) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"i32":-2147483648,"u32":4294967295,"i64":-9223372036854775808,"u64":18446744073709551615})",
       nullptr},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"u32":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"u64":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"i32":true})", "invalid type: boolean `true`, expected i32"},
      {R"({"i32":[]})", "invalid type: sequence, expected i32"},
      {R"({"i32":{}})", "invalid type: map, expected i32"},
  };
  for (const auto& c : cases) {
    auto parsed = util::json::parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto r = read<Numbers>(*parsed);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->i32, INT32_MIN);
      EXPECT_EQ(r->u32, UINT32_MAX);
      EXPECT_EQ(r->i64, INT64_MIN);
      EXPECT_EQ(r->u64, UINT64_MAX);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Reading a part of an already parsed document gives the message alone. The parsed Value keeps
// both copies of "name" under dup, so the repeat is still reported when that part is read.
TEST(JsonRecord, SubValueOfAReceivedTextAnswersTheBareMessage) {
  auto args = util::json::parse(
      R"({"config":{"name":"a","count":1},"other":1,"dup":{"name":"a","name":"a"}})");
  ASSERT_TRUE(args);
  const auto* config = args->find("config");
  ASSERT_NE(config, nullptr);
  auto r = read<Sample>(*config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `days`");
  auto dup = read<Sample>(*args->find("dup"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `name`");
  EXPECT_EQ(read<std::string>(*args->find("other")).error(),
            "invalid type: integer `1`, expected a string");
}

// An error inside a list element is placed in the whole text. Column 32 is the closing brace of
// the item missing days. Column 11 is the closing brace of the {} given for items.
TEST(JsonRecord, NestedRecordsListsAndMaps) {
  auto r =
      read_text<Outer>(R"({"items":[{"name":"a","count":1,"days":2}],"byName":{"k":{"u32":5}}})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].name, "a");
  EXPECT_EQ(r->by_name.at("k").u32, 5u);
  auto bad = read_text<Outer>(R"({"items":[{"name":"a","count":1}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `days` at line 1 column 32");
  auto not_list = read_text<Outer>(R"({"items":{}})");
  EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence at line 1 column 11");
}

// The parsed Value keeps all three members, and find answers the last "a", giving 2. to_nlohmann
// collapses them into a plain object where the last value also wins.
TEST(JsonValue, KeepsRepeatedKeysAndConvertsToFreeForm) {
  auto v = util::json::parse(R"({"a":1,"b":[true,null,"x"],"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 3u);
  EXPECT_TRUE(v->has_repeated_key());
  EXPECT_EQ(v->find("a")->as_uint(), 2u);
  EXPECT_EQ(v->to_nlohmann(), nlohmann::json::parse(R"({"a":2,"b":[true,null,"x"]})"));
  auto back = util::json::Value::from_nlohmann(nlohmann::json::parse(R"({"x":[-1,1.5]})"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("x")->operator[](0).as_int(), -1);
}

// With 200 opening brackets the failure falls at column 129, the 129th bracket, so 128 levels are
// allowed and 100 levels pass.
TEST(JsonValue, RefusesDeepNesting) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto v = util::json::parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(util::json::error_text(v.error(), deep),
            "recursion limit exceeded at line 1 column 129");
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(util::json::parse(ok));

  // The free-form view of a received value (a command's arguments) has the same limit, however
  // deep the value: once it overflowed the stack at a few thousand levels.
  const std::size_t levels = 100000;
  auto received = nlohmann::json::parse(std::string(levels, '[') + std::string(levels, ']'));
  auto refused = util::json::Value::from_nlohmann(received);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
  EXPECT_TRUE(util::json::Value::from_nlohmann(nlohmann::json::parse(ok)));
  EXPECT_FALSE(util::json::parse(std::string(levels, '[') + std::string(levels, ']')));
}

// Surrounding whitespace is skipped, but anything else after a complete number makes the whole
// parse fail, including a sign or a second number.
TEST(JsonValue, WhiteSpaceAroundTheValueIsAllowed) {
  EXPECT_TRUE(util::json::parse(" \r\n\t{}\n "));
  EXPECT_TRUE(util::json::parse("12"));
  EXPECT_EQ(util::json::parse("12 ")->as_uint(), 12u);
  EXPECT_EQ(util::json::parse("-1.5e3")->as_float(), -1500.0);
  // one value only: text right after a number is not part of it
  for (const char* bad : {"1-", "1+", "-1-", "1.5e3+", "12 3", "0-"}) {
    EXPECT_FALSE(util::json::parse(bad)) << bad;
  }
}

}  // namespace
