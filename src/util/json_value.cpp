/*
 * Holds the compact JSON tree and its parser. A Value keeps scalars and short strings in place,
 * and keeps longer strings, array elements and object members in heap blocks it owns; those blocks
 * grow by moving their items and are deep-copied when the value is copied. parse() first counts
 * each container's entries with count_elements. It then runs nlohmann's SAX parser over a
 * TrackingIterator, so that TreeBuilder can record where every value ends while building the tree
 * bottom-up on a stack. Finally it rejects anything but whitespace after the first value, and
 * error_text turns the recorded offsets into a line and column.
 */
#include "util/json_value.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

namespace util::json {

// Blocks ----------------------------------------------------------------------------------------

Value::StringBlock* Value::new_string(std::string_view s) {
  // One allocation holds the header and the s.size() bytes after it, so release() frees a long
  // string with a single operator delete.
  auto* block = new (::operator new(sizeof(StringBlock) + s.size())) StringBlock{s.size()};
  std::memcpy(block->data(), s.data(), s.size());
  return block;
}

template <class T>
Value::Block* Value::new_block(std::size_t capacity) {
  // Allocates raw room for `capacity` items with none built yet. size starts at 0, and each item
  // is constructed in place as it is added.
  return new (::operator new(sizeof(Block) + capacity * sizeof(T))) Block{0, capacity};
}

template <class T>
void Value::free_block(Block* block) noexcept {
  if (!block) return;
  T* item = items<T>(block);
  // Only the first `size` slots hold live items. Slots up to capacity were never constructed and
  // must not be destroyed.
  for (std::size_t i = 0; i < block->size; ++i) item[i].~T();
  ::operator delete(block);
}

// Moves the items into a new block with room for `capacity`.
template <class T>
Value::Block* Value::regrow(Block* block, std::size_t capacity) {
  // The old block's items are moved out, then destroyed, and its memory is freed. The caller must
  // replace its pointer with the one returned.
  Block* grown = new_block<T>(capacity);
  if (block) {
    T* from = items<T>(block);
    T* to = items<T>(grown);
    for (std::size_t i = 0; i < block->size; ++i) new (to + i) T(std::move(from[i]));
    grown->size = block->size;
    free_block<T>(block);
  }
  return grown;
}

template <class T>
Value::Block* Value::copy_block(Block* block) {
  // An empty or missing block copies to no block at all, the same state make_array and make_object
  // start in.
  if (!block || block->size == 0) return nullptr;
  Block* copy = new_block<T>(block->size);
  const T* from = items<T>(block);
  T* to = items<T>(copy);
  try {
    // copy->size advances only after each item is built. If a copy throws, free_block then
    // destroys exactly the items already made before the exception goes on.
    for (; copy->size < block->size; ++copy->size) new (to + copy->size) T(from[copy->size]);
  } catch (...) {
    free_block<T>(copy);
    throw;
  }
  return copy;
}

// Frees what the current kind owns and leaves the value null. Scalars and short strings own
// nothing on the heap.
void Value::release() noexcept {
  switch (kind_) {
    case kString:
      ::operator delete(u_.string);
      break;
    case kArray:
      free_block<Value>(u_.block);
      break;
    case kObject:
      free_block<Member>(u_.block);
      break;
    default:
      break;
  }
  kind_ = kNull;
}

template <class T>
void Value::append(T item) {
  // Capacity doubles starting from 4: the first append allocates 4 slots, the fifth moves them
  // into 8, and the ninth into 16.
  if (!u_.block || u_.block->size == u_.block->capacity) {
    u_.block = regrow<T>(u_.block, u_.block ? u_.block->capacity * 2 : 4);
  }
  // The item is built before size grows, so a throwing constructor leaves the count matching the
  // live items.
  new (items<T>(u_.block) + u_.block->size) T(std::move(item));
  ++u_.block->size;
}

// Values ----------------------------------------------------------------------------------------

Value::Value(const Value& other)
    : u_(other.u_), kind_(other.kind_), small_size_(other.small_size_), end_(other.end_) {
  // The member initialisers copied every field bitwise. The kinds that own heap blocks then
  // replace the borrowed pointer with a deep copy of their own, so the two values never share a
  // block.
  switch (kind_) {
    case kString:
      u_.string = new_string(other.as_string());
      break;
    case kArray:
      u_.block = copy_block<Value>(other.u_.block);
      break;
    case kObject:
      u_.block = copy_block<Member>(other.u_.block);
      break;
    default:
      break;
  }
}

Value& Value::operator=(const Value& other) {
  // Copying first means a failed copy throws before *this changes.
  Value copy(other);
  swap(copy);
  return *this;
}

// Through a temporary, so that a value moved from one of its own elements stays whole.
Value& Value::operator=(Value&& other) noexcept {
  Value moved(std::move(other));
  swap(moved);
  return *this;
}

void Value::swap(Value& other) noexcept {
  std::swap(u_, other.u_);
  const std::uint64_t kind = kind_, small_size = small_size_, end = end_;
  kind_ = other.kind_;
  small_size_ = other.small_size_;
  end_ = other.end_;
  other.kind_ = kind;
  other.small_size_ = small_size;
  other.end_ = end;
}

Value Value::make_bool(bool b) {
  Value v;
  v.kind_ = kBoolean;
  v.u_.boolean = b;
  return v;
}

Value Value::make_int(std::int64_t i) {
  // Every non-negative integer is stored unsigned, so make_int(5) reads as Type::unsigned_integer
  // and only negative numbers take the signed kind. read_integer relies on this to check a single
  // bound per kind.
  if (i >= 0) return make_uint(static_cast<std::uint64_t>(i));
  Value v;
  v.kind_ = kInteger;
  v.u_.integer = i;
  return v;
}

Value Value::make_uint(std::uint64_t u) {
  Value v;
  v.kind_ = kUnsigned;
  v.u_.unsigned_integer = u;
  return v;
}

Value Value::make_float(double d) {
  Value v;
  v.kind_ = kFloating;
  v.u_.floating = d;
  return v;
}

Value Value::make_string(std::string_view s) {
  Value v;
  // Strings of up to kSmallCapacity bytes live inside the value itself, with their length in
  // small_size_. Longer strings get a heap block.
  if (s.size() <= kSmallCapacity) {
    v.kind_ = kSmallString;
    v.small_size_ = s.size();
    std::memcpy(v.u_.small, s.data(), s.size());
  } else {
    v.u_.string = new_string(s);
    v.kind_ = kString;
  }
  return v;
}

Value Value::make_array() {
  Value v;
  v.kind_ = kArray;
  // There is no block until the first element or reserve(), so an empty array or object allocates
  // nothing.
  v.u_.block = nullptr;
  return v;
}

Value Value::make_object() {
  Value v;
  v.kind_ = kObject;
  v.u_.block = nullptr;
  return v;
}

Value::Type Value::type() const {
  switch (kind_) {
    case kBoolean:
      return Type::boolean;
    case kInteger:
      return Type::integer;
    case kUnsigned:
      return Type::unsigned_integer;
    case kFloating:
      return Type::floating;
    case kSmallString:
    case kString:
      return Type::string;
    case kArray:
      return Type::array;
    case kObject:
      return Type::object;
    default:
      return Type::null;
  }
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != kObject) return nullptr;
  // Searches from the last member down, so when a key repeats, the later member is the one found.
  for (std::size_t i = size(); i-- > 0;) {
    if (members()[i].key.as_string() == key) return &members()[i].value;
  }
  return nullptr;
}

bool Value::has_repeated_key() const {
  // Sorting views of the keys makes repeats adjacent, so one pass finds them without copying any
  // key text.
  if (kind_ != kObject || size() < 2) return false;
  std::vector<std::string_view> keys;
  keys.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) keys.push_back(key(i));
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

void Value::reserve(std::size_t count) {
  if (kind_ != kArray && kind_ != kObject) return;
  // Never shrinks, and keeps a block that is already large enough. Otherwise the entries move to a
  // block of exactly `count`.
  if (count <= (u_.block ? u_.block->capacity : 0)) return;
  u_.block = kind_ == kArray ? regrow<Value>(u_.block, count) : regrow<Member>(u_.block, count);
}

void Value::push_back(Value v) {
  // Silently ignored unless this is an array, just as add_member is ignored unless this is an
  // object.
  if (kind_ == kArray) append<Value>(std::move(v));
}

void Value::add_member(std::string_view key, Value v, std::size_t key_end) {
  if (kind_ != kObject) return;
  Member member{make_string(key), std::move(v)};
  // The key keeps its own end offset, just past its closing quote, so a duplicate field is
  // reported where that key ends rather than where its value does.
  member.key.set_end_offset(key_end);
  append<Member>(std::move(member));
}

namespace {

// Converts recursively into an nlohmann type, member by member in the Value's stored order.
// nlohmann::json sorts object keys, so that order is not kept there, and a repeated key keeps its
// last value because operator[] overwrites.
template <class J>
J to_json_of(const Value& v) {
  switch (v.type()) {
    case Value::Type::null:
      return nullptr;
    case Value::Type::boolean:
      return v.as_bool();
    case Value::Type::integer:
      return v.as_int();
    case Value::Type::unsigned_integer:
      return v.as_uint();
    case Value::Type::floating:
      return v.as_float();
    case Value::Type::string:
      return v.as_string();
    case Value::Type::array: {
      J out = J::array();
      for (std::size_t i = 0; i < v.size(); ++i) out.push_back(to_json_of<J>(v[i]));
      return out;
    }
    case Value::Type::object: {
      J out = J::object();
      for (std::size_t i = 0; i < v.size(); ++i) out[std::string(v.key(i))] = to_json_of<J>(v[i]);
      return out;
    }
  }
  return nullptr;
}

// The deepest container nesting accepted, shared by from_json_of, count_elements and TreeBuilder.
// In each of them 128 nested containers pass and the 129th fails.
constexpr std::size_t kMaxDepth = 128;

template <class J>
std::expected<Value, Error> from_json_of(const J& j, std::size_t depth) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return Value::make_bool(j.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value::make_int(j.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Value::make_uint(j.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Value::make_float(j.template get<double>());
    case nlohmann::json::value_t::string:
      return Value::make_string(j.template get<std::string>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      break;
    default:
      // Every other nlohmann kind, null among them, becomes a null Value.
      return Value();
  }
  // The limit applies to containers only, since a scalar at any depth was already returned above.
  // Depth starts at 0 for the root.
  if (depth >= kMaxDepth) return std::unexpected(Error{"recursion limit exceeded"});
  Value out = j.is_array() ? Value::make_array() : Value::make_object();
  out.reserve(j.size());
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto element = from_json_of(*it, depth + 1);
    // The first failing element's error goes up unchanged through every level.
    if (!element) return element;
    if (j.is_array()) {
      out.push_back(std::move(*element));
    } else {
      // For nlohmann::json the members arrive in sorted key order; for ordered_json they arrive in
      // insertion order.
      out.add_member(it.key(), std::move(*element));
    }
  }
  return out;
}

}  // namespace

nlohmann::json Value::to_nlohmann() const { return to_json_of<nlohmann::json>(*this); }
std::expected<Value, Error> Value::from_nlohmann(const nlohmann::json& j) {
  return from_json_of(j, 0);
}
std::expected<Value, Error> Value::from_nlohmann(const nlohmann::ordered_json& j) {
  return from_json_of(j, 0);
}

namespace {

// How far the parser has read the text, and whether it has asked for more than there is.
struct ReadProgress {
  // Points just past the last character the parser has taken, starting at the text's beginning.
  const char* furthest;
  // Set once the parser is at the end when it asks for another character.
  bool past_end = false;
};

// An iterator over the text that records the parser's progress, so the SAX handler knows where
// each value ends.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, ReadProgress* progress) : p_(p), progress_(progress) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    // Every step the parser takes moves `furthest`, so the builder can read off how much has been
    // consumed when each SAX event arrives.
    progress_->furthest = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  // The parser compares with the end before every character it takes.
  bool operator==(const TrackingIterator& o) const {
    // Comparing equal means the parser is at the end and will read nothing. Recording that lets
    // number_end tell a number closed by the end of the text from one closed by a following
    // character.
    if (p_ != o.p_) return false;
    progress_->past_end = true;
    return true;
  }
  bool operator!=(const TrackingIterator& o) const { return !(*this == o); }

 private:
  const char* p_;
  ReadProgress* progress_;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Just past the closing quote of the string whose opening quote is at `quote`, or the text's end.
std::size_t string_end(std::string_view text, std::size_t quote) {
  for (std::size_t from = quote + 1; from < text.size();) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (!found) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (at - backslashes > quote + 1 && text[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at + 1;
    from = at + 1;
  }
  // An unclosed string runs to the end of the text.
  return text.size();
}

// Lists the characters that end a number or a literal such as true, so count_elements can skip the
// rest of one in a single loop.
bool ends_token(char c) {
  switch (c) {
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"':
      return true;
    default:
      return is_json_space(c);
  }
}

// How many elements or members each array and object of a text holds, in the order they open:
// one pass over the text before it is parsed, so that each is made once at its size. Only what
// the text shows is counted, an element once a value begins after its comma and a member once
// its key is followed by a colon, so a text that is no JSON reserves no more than a valid one of
// its length would take. The pass covers the first value only, down to the depth parse() takes.
std::vector<std::uint32_t> count_elements(std::string_view text) {
  struct Open {
    // The position of this container's count in `counts`.
    std::size_t index;
    bool object;
    bool counted = false;    // the current element or member
    bool key_begun = false;  // objects: a string began since the last comma
  };
  // For [1, [2,3], {"a":1,"b":2}] the counts are [3, 2, 2]: first the outer array, then the inner
  // array, then the object, in the order each opens.
  std::vector<std::uint32_t> counts;
  std::vector<Open> open;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_json_space(c)) {
      ++i;
      continue;
    }
    // Only a text whose first value is an array or object gets counts. A scalar root leaves the
    // vector empty.
    if (open.empty() && c != '[' && c != '{') break;
    if (!open.empty()) {
      Open& top = open.back();
      if (c == ',') {
        top.counted = top.key_begun = false;
        ++i;
        continue;
      }
      bool begins = false;
      if (!top.object) {
        // In an array, any character but a comma or the closing bracket starts an element, so a
        // nested bracket or a string counts for the outer array too.
        begins = c != ']';
      } else if (c == '"') {
        top.key_begun = true;
      } else if (c == ':') {
        // A colon counts a member only after a key string. counted then stays set until the next
        // comma, so a string value does not count again.
        begins = top.key_begun;
      }
      if (begins && !top.counted) {
        top.counted = true;
        auto& count = counts[top.index];
        // Saturates instead of wrapping, so a huge count never turns into a small reservation.
        if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
      }
    }
    if (c == '"') {
      i = string_end(text, i);
    } else if (c == '[' || c == '{') {
      // Counting stops at the depth the builder refuses. Containers that open after this point get
      // no reservation.
      if (open.size() >= kMaxDepth) break;
      counts.push_back(0);
      open.push_back({counts.size() - 1, c == '{'});
      ++i;
    } else if (c == ']' || c == '}') {
      open.pop_back();
      // Closing the root ends the pass. Anything after it is trailing text for parse() to reject.
      if (open.empty()) break;
      ++i;
    } else if (c == ':') {
      ++i;
    } else {
      // the rest of a number or literal counts for nothing more
      do ++i;
      while (i < text.size() && !ends_token(text[i]));
    }
  }
  return counts;
}

// A SAX handler that builds the Value tree. Containers wait on stack_ until their closer, while
// scalars go straight into the innermost open container or become the root. Each value's end
// offset is recorded as it is added, and returning false from a handler stops the parse.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  TreeBuilder(std::string_view text, ReadProgress* progress,
              const std::vector<std::uint32_t>& counts)
      : text_(text), progress_(progress), counts_(counts) {}

  bool null() { return add(Value(), consumed()); }
  bool boolean(bool b) { return add(Value::make_bool(b), consumed()); }
  // In [12] the lexer has already taken the ] when the number arrives, so consumed() is 4 and
  // number_end() is 3, just past the 2. For the text 12 alone the lexer hits the end, past_end is
  // set, and the end is 2.
  bool number_integer(number_integer_t i) { return add(Value::make_int(i), number_end()); }
  bool number_unsigned(number_unsigned_t u) { return add(Value::make_uint(u), number_end()); }
  bool number_float(number_float_t d, const string_t&) {
    return add(Value::make_float(d), number_end());
  }
  bool string(string_t& s) { return add(Value::make_string(s), consumed()); }
  bool binary(binary_t&) { return false; }  // never produced by the JSON text format

  bool start_object(std::size_t) { return open(Value::make_object()); }
  bool start_array(std::size_t) { return open(Value::make_array()); }
  // Keys wait on their own stack, with their end offsets, until their value is added. An object
  // that is itself a value keeps its outer key below its own keys until it closes.
  bool key(string_t& k) {
    keys_.push_back(std::move(k));
    key_ends_.push_back(consumed());
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    Error e;
    // A position past the text's length means the parser ran out of text. The message then names
    // what was still open, and the offset is the text's length so the error points at its end.
    if (position > text_.size()) {
      if (std::string_view(ex.what()).find("missing closing quote") != std::string_view::npos) {
        e.message = "EOF while parsing a string";
      } else if (!stack_.empty() && stack_.back().is_object()) {
        e.message = "EOF while parsing an object";
      } else if (!stack_.empty()) {
        e.message = "EOF while parsing a list";
      } else {
        e.message = "EOF while parsing a value";
      }
      e.offset = text_.size();
    } else {
      // nlohmann's text without its id and position prefix, and without the text read so far
      // (which could be part of a secret)
      std::string what = ex.what();
      if (auto at = what.find("parse error"); at != std::string::npos) {
        if (auto colon = what.find(": ", at); colon != std::string::npos) {
          what.erase(0, colon + 2);
        }
      }
      std::string read_part = "; last read: '" + last_token + "'";
      // Only the exact last-read part built from last_token is cut; a message without it is kept
      // whole.
      if (auto at = what.find(read_part); at != std::string::npos) what.erase(at, read_part.size());
      e.message = std::move(what);
      e.offset = position;
    }
    error_ = std::move(e);
    return false;
  }

  std::optional<Error>& error() { return error_; }
  std::optional<Value>& root() { return root_; }

 private:
  // Counts the characters the parser has taken. After a string, literal, key or closing bracket,
  // this is the offset just past it.
  std::size_t consumed() const {
    return static_cast<std::size_t>(progress_->furthest - text_.data());
  }

  // The lexer reads one character past a number before it knows the number has ended, unless
  // the text ended there.
  std::size_t number_end() const { return consumed() - (progress_->past_end ? 0 : 1); }

  bool add(Value v, std::size_t end) {
    // The offset travels with the value, so read errors and the trailing-text check in parse() can
    // point at where the value ends.
    v.set_end_offset(end);
    if (stack_.empty()) {
      // With no container open, this value is the whole text's value.
      root_ = std::move(v);
    } else if (stack_.back().is_array()) {
      stack_.back().push_back(std::move(v));
    } else {
      // The innermost open container is an object here, so the value pairs with the most recent
      // key.
      stack_.back().add_member(keys_.back(), std::move(v), key_ends_.back());
      keys_.pop_back();
      key_ends_.pop_back();
    }
    return true;
  }

  bool open(Value v) {
    // The offset points just past the bracket that went one level too deep.
    if (stack_.size() >= kMaxDepth) {
      error_ = Error{"recursion limit exceeded", consumed()};
      return false;
    }
    // counts_ lists containers in the order they open, which is the order in which start_object
    // and start_array arrive, so opened_ picks this container's count. Containers beyond where
    // counting stopped get no reservation.
    if (opened_ < counts_.size()) v.reserve(counts_[opened_]);
    ++opened_;
    stack_.push_back(std::move(v));
    return true;
  }

  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    // The finished container is added like a scalar, to its parent or as the root, with its end
    // just past its closing bracket.
    return add(std::move(v), consumed());
  }

  std::string_view text_;
  ReadProgress* progress_;
  const std::vector<std::uint32_t>& counts_;  // by the order the containers open
  std::size_t opened_ = 0;
  // The containers still open, outermost first.
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  std::vector<std::size_t> key_ends_;
  std::optional<Value> root_;
  std::optional<Error> error_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  ReadProgress progress{text.data()};
  // Counted before parsing because the builder reserves each container as it opens.
  const std::vector<std::uint32_t> counts = count_elements(text);
  TreeBuilder builder(text, &progress, counts);
  TrackingIterator first(text.data(), &progress);
  TrackingIterator last(text.data() + text.size(), &progress);
  bool ok = false;
  try {
    // strict=false lets the parser stop after the first value instead of failing on what follows.
    // The check below then reports any trailing text with its own message.
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (const std::exception& ex) {
    // Anything thrown from inside the parse carries no position.
    return std::unexpected(Error{ex.what(), kNoOffset});
  }
  if (!ok || !builder.root()) {
    if (builder.error()) return std::unexpected(std::move(*builder.error()));
    // The parser stopped without a root and without reporting an error.
    return std::unexpected(Error{"EOF while parsing a value", text.size()});
  }
  Value root = std::move(*builder.root());
  // Only whitespace may follow the root. For 123x the root ends at 3 and the x gives offset 4,
  // which error_text shows as column 4, the x's own column.
  for (std::size_t i = root.end_offset(); i < text.size(); ++i) {
    if (!is_json_space(text[i])) return std::unexpected(Error{"trailing characters", i + 1});
  }
  return root;
}

std::string error_text(const Error& error, std::string_view text) {
  // Errors without an offset, or with one past the text, get the bare message.
  if (error.offset == kNoOffset || error.offset > text.size()) return error.message;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < error.offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return error.message + " at line " + std::to_string(line) + " column " +
         std::to_string(error.offset - line_start);
}

}  // namespace util::json
