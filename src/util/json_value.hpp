#pragma once
// A parsed JSON value that keeps what nlohmann::json throws away: every member of an object in
// text order, repeated keys included, and where each value ends in its text. The typed-record
// reader (json_record.hpp) needs both to answer "duplicate field `{}`" and to say where a value
// went wrong. Parse once with util::json::parse, then read records or plain values from it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace util::json {

inline constexpr std::size_t kNoOffset = std::numeric_limits<std::size_t>::max();

// A read or parse failure: the message and, for values that came from a text, the byte offset in
// that text where the failure was found.
struct Error {
  std::string message;
  std::size_t offset = kNoOffset;
};

class Value {
 public:
  enum class Type { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Value() = default;
  static Value make_null() { return Value(); }
  static Value make_bool(bool b);
  static Value make_int(std::int64_t i);
  static Value make_uint(std::uint64_t u);
  static Value make_float(double d);
  static Value make_string(std::string s);
  static Value make_array();
  static Value make_object();

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::null; }
  bool is_bool() const { return type_ == Type::boolean; }
  bool is_string() const { return type_ == Type::string; }
  bool is_array() const { return type_ == Type::array; }
  bool is_object() const { return type_ == Type::object; }
  // Integers: signed for negative numbers, unsigned for the others.
  bool is_integer() const { return type_ == Type::integer || type_ == Type::unsigned_integer; }
  bool is_number() const { return is_integer() || type_ == Type::floating; }

  bool as_bool() const { return bool_; }
  std::int64_t as_int() const { return int_; }
  std::uint64_t as_uint() const { return uint_; }
  double as_float() const { return float_; }
  const std::string& as_string() const { return string_; }

  // Arrays: the elements; objects: the member values (same index as key()).
  std::size_t size() const { return children_.size(); }
  const Value& operator[](std::size_t i) const { return children_[i]; }
  const std::string& key(std::size_t i) const { return keys_[i]; }
  std::size_t key_end(std::size_t i) const { return key_ends_[i]; }

  // The value of the last member with this key, or nullptr (also for a non-object).
  const Value* find(std::string_view key) const;
  // True when the object has a key more than once (not looking into nested values).
  bool has_repeated_key() const;

  // Offset just past the value in its text, kNoOffset for values not parsed from a text.
  std::size_t end_offset() const { return end_; }

  void push_back(Value v);                   // arrays
  void add_member(std::string key, Value v,  // objects; repeated keys are kept
                  std::size_t key_end = kNoOffset);
  void set_end_offset(std::size_t end) { end_ = end; }

  // Free-form views. A repeated key keeps its last value. Nesting deeper than 128 levels is
  // refused with "recursion limit exceeded", as parse() does.
  nlohmann::json to_nlohmann() const;
  static std::expected<Value, Error> from_nlohmann(const nlohmann::json& j);
  static std::expected<Value, Error> from_nlohmann(const nlohmann::ordered_json& j);

 private:
  Type type_ = Type::null;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<Value> children_;
  std::vector<std::string> keys_;
  std::vector<std::size_t> key_ends_;
  std::size_t end_ = kNoOffset;
};

// Parses a text holding exactly one JSON value with nothing but white space around it. Nesting
// deeper than 128 levels is refused.
std::expected<Value, Error> parse(std::string_view text);

// "{message} at line {} column {}" for failures with an offset into `text`, else the message.
std::string error_text(const Error& error, std::string_view text);

}  // namespace util::json
