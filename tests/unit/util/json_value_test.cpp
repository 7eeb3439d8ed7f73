/*
 * Tests the compact parsed Value directly. Every accepted text must equal what nlohmann::json
 * reads and must end where the text ends. Elements and keys record the source offsets where they
 * end. Accessors of the wrong kind return empty answers, and repeated keys are kept with the last
 * one winning. Copies and moves keep their contents, hand-built values grow and carry no source
 * offsets, and broken containers fail with positioned messages from error_text.
 */
#include "util/json_value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/json_record.hpp"

namespace {

using util::json::Value;

std::string nested(std::size_t levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Every value comes out as nlohmann::json reads the same text, and ends where the text ends.
TEST(JsonValueCompact, ReadsEveryFormAsNlohmannDoes) {
  const std::string long_text(300, 'x');
  const std::string texts[] = {
      "[]", "{}", R"([[],{},[[]],{"a":{}},""])", "-9223372036854775808", "18446744073709551615",
      "18446744073709551616",  // past 64 bits: a floating-point number
      "-0", "-1.5e-300", "1.7976931348623157e308",
      R"(["","12345678","123456789","a\u0000b","\u00e9\ud83d\ude00"])",
      R"({"12345678":1,"123456789":2,"":3,"k\"ey":[4]})",
      // brackets, commas, colons and escaped quotes inside strings do not miscount the elements
      R"(["a,b]",  "c\"d,[" , {"k,]:":"v:,}"} ,"\\"] )",
      "[\"" + long_text + "\",{\"" + long_text + "\":\"" + long_text + "\"}]",
      nested(126, R"({"deep":[1,-2,3.5,"four"]})"),  // 128 levels, the most there may be
  };
  for (const std::string& text : texts) {
    auto v = util::json::parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error().message;
    EXPECT_EQ(v->to_nlohmann(), nlohmann::json::parse(text)) << text;
    // find_last_not_of(' ') + 1 drops the trailing space of the bracket case, since end_offset
    // stops right after the value's last character.
    EXPECT_EQ(v->end_offset(), text.find_last_not_of(' ') + 1) << text;
  }
}

// key_end is the offset of the colon just past a key's closing quote, and end_offset of a value is
// the offset just past its last character. The final {} ends at size minus 2, where the array's ]
// sits.
TEST(JsonValueCompact, EndOffsetsOfElementsAndKeys) {
  const std::string text = R"({"short":"12345678","longer_key":"123456789","n":[-1,{}]})";
  auto v = util::json::parse(text);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 3u);
  EXPECT_EQ(v->key(0), "short");
  EXPECT_EQ(v->key_end(0), text.find(":\"1234"));
  EXPECT_EQ(v->key_end(1), text.find(":\"123456789"));
  EXPECT_EQ((*v)[0].end_offset(), text.find(",\"longer"));
  EXPECT_EQ((*v)[1].as_string(), "123456789");
  EXPECT_EQ((*v)[1].end_offset(), text.find(",\"n\""));
  const Value& n = (*v)[2];
  EXPECT_EQ(n[0].as_int(), -1);
  EXPECT_EQ(n[0].end_offset(), text.find(",{}"));
  EXPECT_EQ(n[1].end_offset(), text.size() - 2);
}

// Each accessor answers zero, false, an empty string, zero size or a null pointer for a value of
// another kind rather than failing.
TEST(JsonValueCompact, AccessorsOfAnotherTypeAnswerNothing) {
  auto v = util::json::parse(R"([7,-7,"s",true,1.5])");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0].as_int(), 0);  // a non-negative integer is unsigned
  EXPECT_EQ((*v)[0].as_uint(), 7u);
  EXPECT_EQ((*v)[1].as_uint(), 0u);
  EXPECT_EQ((*v)[2].as_float(), 0.0);
  EXPECT_FALSE((*v)[4].as_bool());
  EXPECT_EQ((*v)[3].as_string(), "");
  EXPECT_EQ((*v)[2].size(), 0u);
  EXPECT_EQ((*v)[2].find("s"), nullptr);
}

// A large object with every key twice: the last one counts, and the record reader still finds
// the repeat at its own key.
TEST(JsonValueCompact, LargeObjectWithRepeatedKeys) {
  const int keys = 20000;
  std::string text = "{";
  // Key k is written as key_number_k when k is not a multiple of 3, and as the bare number
  // otherwise, with value round*keys+k. Lookups must return the second round: "key_number_1" gives
  // 20001, and "0" gives 20000.
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < keys; ++k) {
      text += (text.size() > 1 ? ",\"" : "\"") + std::string(k % 3 ? "key_number_" : "") +
              std::to_string(k) + "\":" + std::to_string(round * keys + k);
    }
  }
  text += "}";
  auto v = util::json::parse(text);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2u * keys);
  EXPECT_TRUE(v->has_repeated_key());
  EXPECT_EQ(v->find("key_number_1")->as_uint(), static_cast<std::uint64_t>(keys + 1));
  EXPECT_EQ(v->find("0")->as_uint(), static_cast<std::uint64_t>(keys));
  EXPECT_EQ(v->to_nlohmann().size(), static_cast<std::size_t>(keys));
  // Reading into a map does not refuse the repeats, and the later value wins, giving 20003 for
  // "3".
  auto map = util::json::read<std::map<std::string, std::uint64_t>>(*v);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("3"), static_cast<std::uint64_t>(keys + 3));

  auto distinct = util::json::parse(R"({"a":1,"b":2,"ab":3})");
  EXPECT_FALSE(distinct->has_repeated_key());
}

TEST(JsonValueCompact, CopiesAreDeepAndMovesLeaveNull) {
  const std::string text =
      R"({"list":[1,"a string longer than eight",{"k":[]}],"k":"short","deep":)" +
      nested(100, "\"x\"") + "}";
  auto parsed = util::json::parse(text);
  ASSERT_TRUE(parsed);
  const nlohmann::json expected = nlohmann::json::parse(text);

  Value copy;
  {
    // source is overwritten and then destroyed at the end of this block, so copy must still hold
    // the whole tree with the same key and end offsets.
    Value source = *parsed;
    copy = source;
    source = Value::make_int(-3);  // the copy shares nothing with its source
    EXPECT_EQ(source.as_int(), -3);
  }
  EXPECT_EQ(copy.to_nlohmann(), expected);
  EXPECT_EQ(copy.key_end(0), parsed->key_end(0));
  EXPECT_EQ(copy.end_offset(), text.size());

  Value moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());
  EXPECT_EQ(moved.to_nlohmann(), expected);

  // a value replaced by one of its own parts, by copy and by move
  Value whole = moved;
  // Each assignment below takes its source from inside the target itself, by copy, by move through
  // a const_cast, and finally from itself. The result must equal that part.
  whole = whole[0];
  EXPECT_EQ(whole.to_nlohmann(), expected["list"]);
  whole = std::move(const_cast<Value&>(whole[1]));
  EXPECT_EQ(whole.as_string(), "a string longer than eight");
  whole = whole;
  EXPECT_EQ(whole.as_string(), "a string longer than eight");
}

// add_member records its third argument as key_end, here the index. Ten names repeat 100 times
// each, and find answers the last one: "member 9" at index 999, holding 999 y's. Values built this
// way end at kNoOffset.
TEST(JsonValueCompact, BuiltByHandGrowsAsNeeded) {
  Value list = Value::make_array();
  Value object = Value::make_object();
  for (int i = 0; i < 1000; ++i) {
    list.push_back(Value::make_int(-i));
    object.add_member("member " + std::to_string(i % 10), Value::make_string(std::string(i, 'y')),
                      static_cast<std::size_t>(i));
  }
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list[999].as_int(), -999);
  ASSERT_EQ(object.size(), 1000u);
  EXPECT_EQ(object.key(998), "member 8");
  EXPECT_EQ(object.key_end(998), 998u);
  EXPECT_EQ(object.find("member 9")->as_string().size(), 999u);
  EXPECT_EQ(object[5].end_offset(), util::json::kNoOffset);
}

// Texts that are no JSON fail as before, whatever their elements made the counting pass expect.
TEST(JsonValueCompact, BrokenContainersFailAsBefore) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In [1,,2], column 4 is the second comma. A text that stops inside a string within a list is
  // reported as EOF in the list.
  const Case cases[] = {
      {"[1,,2]",
       "syntax error while parsing value - unexpected ','; expected '[', '{', or a "
       "literal at line 1 column 4"},
      {"[1 2]",
       "syntax error while parsing array - unexpected number literal; expected ']' at line 1 "
       "column 4"},
      {R"({"a" 1})",
       "syntax error while parsing object separator - unexpected number literal; "
       "expected ':' at line 1 column 6"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[\"a\\", "EOF while parsing a list at line 1 column 4"},
      {"]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at "
       "line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = util::json::parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(util::json::error_text(v.error(), c.text), c.error) << c.text;
  }
}

}  // namespace
