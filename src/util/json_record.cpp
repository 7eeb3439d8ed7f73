/*
 * Builds the failure texts that every typed read shares, and the readers for strings, booleans,
 * doubles and fixed-width integers. describe_unexpected names the kind of what was found and, for
 * scalars, its value. invalid_type and invalid_value wrap that with the expectation and the
 * value's end offset, which error_text later turns into a line and column. All four integer
 * readers go through read_integer, so one range rule covers i32, u32, i64 and u64.
 */
#include "util/json_record.hpp"

#include <charconv>
#include <limits>

#include "util/debug_text.hpp"

namespace util::json {

namespace {

// Gives the shortest round-trip text of d, adding ".0" when the text would otherwise read as an
// integer. For 1.0, to_chars gives "1", so the result is "1.0". "1e+300", "inf" and "nan" already
// hold one of the searched letters and stay as they are. A failed to_chars leaves the text empty.
std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
  return s;
}

// make_int stores a number with the signed kind only when it is negative. Each kind is printed
// from its own accessor, so no value is cast across signedness.
std::string integer_text(const Value& v) {
  return v.type() == Value::Type::integer ? std::to_string(v.as_int())
                                          : std::to_string(v.as_uint());
}

template <class I>
std::expected<I, Error> read_integer(const Value& v, std::string_view expected) {
  // A number that is not an integer is a type failure, as in "invalid type: floating point `1.5`,
  // expected u32". An integer out of range is a value failure.
  if (!v.is_integer()) return std::unexpected(invalid_type(v, expected));
  // For the signed kind only the lower bound is checked, which fits the negative numbers make_int
  // puts there. -1 read as u32 is refused outright, and -3000000000 read as i32 falls below
  // -2147483648.
  if (v.type() == Value::Type::integer) {
    std::int64_t i = v.as_int();
    if (std::is_unsigned_v<I> || i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
      return std::unexpected(invalid_value(v, expected));
    }
    return static_cast<I>(i);
  }
  // For the unsigned kind only the upper bound can be crossed. 3000000000 read as i32 exceeds
  // 2147483647 and fails, while read as u32 it passes.
  std::uint64_t u = v.as_uint();
  if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
    return std::unexpected(invalid_value(v, expected));
  }
  return static_cast<I>(u);
}

}  // namespace

std::string describe_unexpected(const Value& v) {
  switch (v.type()) {
    case Value::Type::null:
      return "null";
    case Value::Type::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::integer:
    case Value::Type::unsigned_integer:
      return "integer `" + integer_text(v) + "`";
    case Value::Type::floating:
      return "floating point `" + float_text(v.as_float()) + "`";
    case Value::Type::string:
      return "string " + debug_text(v.as_string());
    case Value::Type::array:
      return "sequence";
    case Value::Type::object:
      return "map";
  }
  // Reached only for a kind outside the ones listed above.
  return "value";
}

// Both builders take the offset from the value's end, so the reported column is where the
// offending value stops, not where it starts.
Error invalid_type(const Value& found, std::string_view expected) {
  return {"invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected),
          found.end_offset()};
}

Error invalid_value(const Value& found, std::string_view expected) {
  return {"invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected),
          found.end_offset()};
}

Error invalid_length(std::size_t length, std::string_view expected, std::size_t offset) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected),
          offset};
}

Error missing_field(std::string_view name, std::size_t offset) {
  return {"missing field `" + std::string(name) + "`", offset};
}

Error duplicate_field(std::string_view name, std::size_t offset) {
  return {"duplicate field `" + std::string(name) + "`", offset};
}

std::expected<std::string, Error> Reader<std::string>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return std::string(v.as_string());
}

std::expected<bool, Error> Reader<bool>::read(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

// Integers are accepted and widened. A u64 above 2^53 can lose its low digits in the conversion.
std::expected<double, Error> Reader<double>::read(const Value& v) {
  switch (v.type()) {
    case Value::Type::floating:
      return v.as_float();
    case Value::Type::integer:
      return static_cast<double>(v.as_int());
    case Value::Type::unsigned_integer:
      return static_cast<double>(v.as_uint());
    default:
      return std::unexpected(invalid_type(v, "f64"));
  }
}

std::expected<std::int32_t, Error> Reader<std::int32_t>::read(const Value& v) {
  return read_integer<std::int32_t>(v, "i32");
}
std::expected<std::uint32_t, Error> Reader<std::uint32_t>::read(const Value& v) {
  return read_integer<std::uint32_t>(v, "u32");
}
std::expected<std::int64_t, Error> Reader<std::int64_t>::read(const Value& v) {
  return read_integer<std::int64_t>(v, "i64");
}
std::expected<std::uint64_t, Error> Reader<std::uint64_t>::read(const Value& v) {
  return read_integer<std::uint64_t>(v, "u64");
}

}  // namespace util::json
