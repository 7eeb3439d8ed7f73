#pragma once
// A parsed JSON value that keeps what nlohmann::json throws away: every member of an object in
// text order, repeated keys included, and where each value ends in its text. The typed-record
// reader (json_record.hpp) needs both to answer "duplicate field `{}`" and to say where a value
// went wrong. Parse once with util::json::parse, then read records or plain values from it.
//
// A value takes 16 bytes: a tag, its end offset and what its type needs. Numbers, booleans and
// strings of up to 8 bytes sit in the value itself; a longer string, an array's elements and an
// object's members (each key, with where the key ends, beside its value) each take one block of
// their own. parse() counts every array and object before it fills them, so each block is made
// once at its exact size and a text costs memory in proportion to its values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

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

  Value() noexcept : kind_(kNull), small_size_(0), end_(kNoEnd) { u_.unsigned_integer = 0; }
  Value(const Value& other);
  Value(Value&& other) noexcept
      : u_(other.u_), kind_(other.kind_), small_size_(other.small_size_), end_(other.end_) {
    other.kind_ = kNull;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ >= kString) release();
  }
  void swap(Value& other) noexcept;

  static Value make_null() { return Value(); }
  static Value make_bool(bool b);
  static Value make_int(std::int64_t i);
  static Value make_uint(std::uint64_t u);
  static Value make_float(double d);
  static Value make_string(std::string_view s);
  static Value make_array();
  static Value make_object();

  Type type() const;
  bool is_null() const { return kind_ == kNull; }
  bool is_bool() const { return kind_ == kBoolean; }
  bool is_string() const { return kind_ == kSmallString || kind_ == kString; }
  bool is_array() const { return kind_ == kArray; }
  bool is_object() const { return kind_ == kObject; }
  // Integers: signed for negative numbers, unsigned for the others.
  bool is_integer() const { return kind_ == kInteger || kind_ == kUnsigned; }
  bool is_number() const { return is_integer() || kind_ == kFloating; }

  // Each answers false, 0 or an empty text for a value of another type.
  bool as_bool() const { return kind_ == kBoolean && u_.boolean; }
  std::int64_t as_int() const { return kind_ == kInteger ? u_.integer : 0; }
  std::uint64_t as_uint() const { return kind_ == kUnsigned ? u_.unsigned_integer : 0; }
  double as_float() const { return kind_ == kFloating ? u_.floating : 0; }
  // Valid while the value lives unchanged.
  std::string_view as_string() const;

  // Arrays: the elements; objects: the member values (same index as key()); 0 for the others.
  std::size_t size() const { return kind_ >= kArray && u_.block ? u_.block->size : 0; }
  const Value& operator[](std::size_t i) const;
  std::string_view key(std::size_t i) const;
  std::size_t key_end(std::size_t i) const;

  // The value of the last member with this key, or nullptr (also for a non-object).
  const Value* find(std::string_view key) const;
  // True when the object has a key more than once (not looking into nested values).
  bool has_repeated_key() const;

  // Offset just past the value in its text, kNoOffset for values not parsed from a text.
  std::size_t end_offset() const { return end_ == kNoEnd ? kNoOffset : end_; }

  // Room for this many elements or members in an array or object, so that adding them takes no
  // further block; nothing for other values.
  void reserve(std::size_t count);
  void push_back(Value v);                        // arrays
  void add_member(std::string_view key, Value v,  // objects; repeated keys are kept
                  std::size_t key_end = kNoOffset);
  void set_end_offset(std::size_t end) { end_ = end < kNoEnd ? end : kNoEnd; }

  // Free-form views. A repeated key keeps its last value. Nesting deeper than 128 levels is
  // refused with "recursion limit exceeded", as parse() does.
  nlohmann::json to_nlohmann() const;
  static std::expected<Value, Error> from_nlohmann(const nlohmann::json& j);
  static std::expected<Value, Error> from_nlohmann(const nlohmann::ordered_json& j);

 private:
  // Kinds from kString on own a block.
  enum Kind : std::uint8_t {
    kNull,
    kBoolean,
    kInteger,
    kUnsigned,
    kFloating,
    kSmallString,
    kString,
    kArray,
    kObject,
  };
  static constexpr std::uint64_t kNoEnd = (std::uint64_t{1} << 56) - 1;
  static constexpr std::size_t kSmallCapacity = 8;

  struct Member;
  // A string's block: its length, then its bytes.
  struct StringBlock {
    std::size_t size;
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
    char* data() { return reinterpret_cast<char*>(this + 1); }
  };
  // An array's or object's block: the count and room, then the elements or members.
  struct Block {
    std::size_t size;
    std::size_t capacity;
  };
  template <class T>
  static T* items(Block* block) {
    return reinterpret_cast<T*>(block + 1);
  }
  const Value* elements() const { return items<Value>(u_.block); }
  const Member* members() const { return items<Member>(u_.block); }

  static StringBlock* new_string(std::string_view s);
  template <class T>
  static Block* new_block(std::size_t capacity);
  template <class T>
  static void free_block(Block* block) noexcept;
  template <class T>
  static Block* regrow(Block* block, std::size_t capacity);
  template <class T>
  static Block* copy_block(Block* block);
  void release() noexcept;
  template <class T>
  void append(T item);

  union Payload {
    bool boolean;
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double floating;
    char small[kSmallCapacity];
    StringBlock* string;
    Block* block;  // nullptr while empty
  } u_;
  std::uint64_t kind_ : 4;
  std::uint64_t small_size_ : 4;
  std::uint64_t end_ : 56;
};

// The key is a string value whose end offset is where the key ends in its text.
struct Value::Member {
  Value key;
  Value value;
};

static_assert(sizeof(Value) <= 16, "a value is a tag, an offset and 8 bytes of payload");

inline const Value& Value::operator[](std::size_t i) const {
  return kind_ == kObject ? members()[i].value : elements()[i];
}
inline std::string_view Value::key(std::size_t i) const { return members()[i].key.as_string(); }
inline std::size_t Value::key_end(std::size_t i) const { return members()[i].key.end_offset(); }

inline std::string_view Value::as_string() const {
  if (kind_ == kSmallString) return {u_.small, static_cast<std::size_t>(small_size_)};
  if (kind_ == kString) return {u_.string->data(), u_.string->size};
  return {};
}

// Parses a text holding exactly one JSON value with nothing but white space around it. Nesting
// deeper than 128 levels is refused.
std::expected<Value, Error> parse(std::string_view text);

// "{message} at line {} column {}" for failures with an offset into `text`, else the message.
std::string error_text(const Error& error, std::string_view text);

}  // namespace util::json
