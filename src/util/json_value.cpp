#include "util/json_value.hpp"

#include <iterator>
#include <optional>

namespace util::json {

Value Value::make_bool(bool b) {
  Value v;
  v.type_ = Type::boolean;
  v.bool_ = b;
  return v;
}

Value Value::make_int(std::int64_t i) {
  if (i >= 0) return make_uint(static_cast<std::uint64_t>(i));
  Value v;
  v.type_ = Type::integer;
  v.int_ = i;
  return v;
}

Value Value::make_uint(std::uint64_t u) {
  Value v;
  v.type_ = Type::unsigned_integer;
  v.uint_ = u;
  return v;
}

Value Value::make_float(double d) {
  Value v;
  v.type_ = Type::floating;
  v.float_ = d;
  return v;
}

Value Value::make_string(std::string s) {
  Value v;
  v.type_ = Type::string;
  v.string_ = std::move(s);
  return v;
}

Value Value::make_array() {
  Value v;
  v.type_ = Type::array;
  return v;
}

Value Value::make_object() {
  Value v;
  v.type_ = Type::object;
  return v;
}

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::object) return nullptr;
  for (std::size_t i = keys_.size(); i-- > 0;) {
    if (keys_[i] == key) return &children_[i];
  }
  return nullptr;
}

bool Value::has_repeated_key() const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    for (std::size_t j = i + 1; j < keys_.size(); ++j) {
      if (keys_[i] == keys_[j]) return true;
    }
  }
  return false;
}

void Value::push_back(Value v) { children_.push_back(std::move(v)); }

void Value::add_member(std::string key, Value v, std::size_t key_end) {
  keys_.push_back(std::move(key));
  key_ends_.push_back(key_end);
  children_.push_back(std::move(v));
}

namespace {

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
      for (std::size_t i = 0; i < v.size(); ++i) out[v.key(i)] = to_json_of<J>(v[i]);
      return out;
    }
  }
  return nullptr;
}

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
      return Value();
  }
  if (depth >= kMaxDepth) return std::unexpected(Error{"recursion limit exceeded"});
  Value out = j.is_array() ? Value::make_array() : Value::make_object();
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto element = from_json_of(*it, depth + 1);
    if (!element) return element;
    if (j.is_array()) {
      out.push_back(std::move(*element));
    } else {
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
  const char* furthest;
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

class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  TreeBuilder(std::string_view text, ReadProgress* progress) : text_(text), progress_(progress) {}

  bool null() { return add(Value(), consumed()); }
  bool boolean(bool b) { return add(Value::make_bool(b), consumed()); }
  bool number_integer(number_integer_t i) { return add(Value::make_int(i), number_end()); }
  bool number_unsigned(number_unsigned_t u) { return add(Value::make_uint(u), number_end()); }
  bool number_float(number_float_t d, const string_t&) {
    return add(Value::make_float(d), number_end());
  }
  bool string(string_t& s) { return add(Value::make_string(std::move(s)), consumed()); }
  bool binary(binary_t&) { return false; }  // never produced by the JSON text format

  bool start_object(std::size_t) { return open(Value::make_object()); }
  bool start_array(std::size_t) { return open(Value::make_array()); }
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
  std::size_t consumed() const {
    return static_cast<std::size_t>(progress_->furthest - text_.data());
  }

  // The lexer reads one character past a number before it knows the number has ended, unless
  // the text ended there.
  std::size_t number_end() const { return consumed() - (progress_->past_end ? 0 : 1); }

  bool add(Value v, std::size_t end) {
    v.set_end_offset(end);
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().is_array()) {
      stack_.back().push_back(std::move(v));
    } else {
      stack_.back().add_member(std::move(keys_.back()), std::move(v), key_ends_.back());
      keys_.pop_back();
      key_ends_.pop_back();
    }
    return true;
  }

  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Error{"recursion limit exceeded", consumed()};
      return false;
    }
    stack_.push_back(std::move(v));
    return true;
  }

  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(v), consumed());
  }

  std::string_view text_;
  ReadProgress* progress_;
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  std::vector<std::size_t> key_ends_;
  std::optional<Value> root_;
  std::optional<Error> error_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  ReadProgress progress{text.data()};
  TreeBuilder builder(text, &progress);
  TrackingIterator first(text.data(), &progress);
  TrackingIterator last(text.data() + text.size(), &progress);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (const std::exception& ex) {
    return std::unexpected(Error{ex.what(), kNoOffset});
  }
  if (!ok || !builder.root()) {
    if (builder.error()) return std::unexpected(std::move(*builder.error()));
    return std::unexpected(Error{"EOF while parsing a value", text.size()});
  }
  Value root = std::move(*builder.root());
  for (std::size_t i = root.end_offset(); i < text.size(); ++i) {
    if (!is_json_space(text[i])) return std::unexpected(Error{"trailing characters", i + 1});
  }
  return root;
}

std::string error_text(const Error& error, std::string_view text) {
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
