#pragma once
// The one reader of typed JSON records. Every record the program reads (configuration, tokens,
// workflow configurations, channels, update manifests, command arguments) goes through here, so
// every failure reads the same way:
//
//   missing field `serverUrl`
//   duplicate field `serverUrl`
//   invalid length 3, expected struct AppConfig with 6 elements
//   invalid type: string "x", expected u32 at line 1 column 7
//   invalid value: integer `-1`, expected u32
//   trailing characters at line 1 column 4
//
// Texts read with read_text() name the line and column; values read with read() from a parsed
// Value (e.g. one argument of a command call) answer the bare message.
//
// Declaring a record: next to the struct, in the struct's namespace, define
//
//   const util::json::Record<Channel>& json_record(std::type_identity<Channel>) {
//     using namespace util::json;
//     static const Record<Channel> record{
//         "Channel",  // expectations read "struct Channel"
//         {
//             defaulted_field("nummer", &Channel::nummer),  // missing: 0
//             defaulted_field("id", &Channel::id),          // std::optional<int64_t>: nullopt
//             required_field("name", &Channel::name),
//             optional_field("type", &Channel::type),
//             defaulted_field("tag", &Channel::tag, [] { return std::string("none"); }),
//             required_field("extra", &Channel::extra),     // util::json::Value: any JSON value
//         }};
//     return record;
//   }
//
// and declare it in the header. Then util::json::read_text<Channel>(text),
// util::json::read<Channel>(value), and fields or elements of type Channel,
// std::vector<Channel>, std::optional<Channel> or std::map<std::string, Channel> in
// other records all work.
//
// Field kinds, as serde's derive has them:
//   required_field   missing key: "missing field `{}`"; missing array element: invalid length
//   optional_field   (std::optional member) missing key: nullopt; missing array element: invalid
//                    length
//   defaulted_field  missing key or array element: the default (value-initialised member, or the
//                    given function's result)
// A JSON object is read key by key: unknown keys are skipped whatever their value, a repeated
// known key fails with "duplicate field `{}`". A JSON array holds the fields in declared order;
// more elements than fields fail. null is accepted only by std::optional members.
//
// Plain values: util::json::Value (any value, kept as it is), std::string, bool, std::int32_t,
// std::uint32_t, std::int64_t, std::uint64_t, double, std::optional<T>, std::vector<T>,
// std::map<std::string, T>. Integers must be JSON integers within the type's range.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json_value.hpp"

namespace util::json {

// What was found, as the failure texts describe it: `null`, `boolean `true``, `integer `5``,
// `floating point `1.5``, `string "x"`, `sequence`, `map`.
std::string describe_unexpected(const Value& v);
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected, std::size_t offset);
Error missing_field(std::string_view name, std::size_t offset);
Error duplicate_field(std::string_view name, std::size_t offset);

template <class T, class = void>
struct Reader;

template <class T>
std::expected<T, Error> read_value(const Value& v) {
  return Reader<T>::read(v);
}

// Records ---------------------------------------------------------------------------------------

enum class FieldKind { required, optional, defaulted };

template <class T>
struct Field {
  std::string_view name;
  FieldKind kind;
  std::function<std::optional<Error>(const Value&, T&)> read;
  std::function<void(T&)> set_default;  // defaulted and optional fields
};

template <class T>
struct Record {
  std::string_view name;
  std::vector<Field<T>> fields;
};

template <class T, class M>
Field<T> required_field(std::string_view name, M T::*member) {
  return {name, FieldKind::required,
          [member](const Value& v, T& out) -> std::optional<Error> {
            auto r = read_value<M>(v);
            if (!r) return std::move(r.error());
            out.*member = std::move(*r);
            return std::nullopt;
          },
          nullptr};
}

template <class T, class M>
Field<T> optional_field(std::string_view name, std::optional<M> T::*member) {
  Field<T> f = required_field(name, member);
  f.kind = FieldKind::optional;
  f.set_default = [member](T& out) { out.*member = std::nullopt; };
  return f;
}

template <class T, class M>
Field<T> defaulted_field(std::string_view name, M T::*member) {
  Field<T> f = required_field(name, member);
  f.kind = FieldKind::defaulted;
  f.set_default = [member](T& out) { out.*member = M{}; };
  return f;
}

template <class T, class M, class F>
Field<T> defaulted_field(std::string_view name, M T::*member, F make_default) {
  Field<T> f = required_field(name, member);
  f.kind = FieldKind::defaulted;
  f.set_default = [member, make_default](T& out) { out.*member = make_default(); };
  return f;
}

template <class T>
concept HasRecord = requires {
  json_record(std::type_identity<T>{});
};

template <class T>
std::expected<T, Error> read_record(const Record<T>& record, const Value& v) {
  T out{};
  const auto& fields = record.fields;
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < v.size(); ++m) {
      std::string_view key = v.key(m);
      std::size_t f = 0;
      while (f < fields.size() && fields[f].name != key) ++f;
      if (f == fields.size()) continue;  // unknown key
      if (seen[f]) return std::unexpected(duplicate_field(key, v.key_end(m)));
      if (auto e = fields[f].read(v[m], out)) return std::unexpected(std::move(*e));
      seen[f] = true;
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (seen[f]) continue;
      if (fields[f].kind == FieldKind::required) {
        return std::unexpected(missing_field(fields[f].name, v.end_offset()));
      }
      fields[f].set_default(out);
    }
    return out;
  }
  if (v.is_array()) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f < v.size()) {
        if (auto e = fields[f].read(v[f], out)) return std::unexpected(std::move(*e));
      } else if (fields[f].kind == FieldKind::defaulted) {
        fields[f].set_default(out);
      } else {
        // as serde has it: the length named is the position of the first missing element
        return std::unexpected(invalid_length(f,
                                              "struct " + std::string(record.name) + " with " +
                                                  std::to_string(fields.size()) + " elements",
                                              v.end_offset()));
      }
    }
    if (v.size() > fields.size()) {
      return std::unexpected(invalid_length(v.size(), "fewer elements in array", v.end_offset()));
    }
    return out;
  }
  return std::unexpected(invalid_type(v, "struct " + std::string(record.name)));
}

template <HasRecord T>
struct Reader<T> {
  static std::expected<T, Error> read(const Value& v) {
    return read_record(json_record(std::type_identity<T>{}), v);
  }
};

// Plain values ----------------------------------------------------------------------------------

template <>
struct Reader<std::string> {
  static std::expected<std::string, Error> read(const Value& v);
};
template <>
struct Reader<bool> {
  static std::expected<bool, Error> read(const Value& v);
};
template <>
struct Reader<double> {
  static std::expected<double, Error> read(const Value& v);
};
template <>
struct Reader<std::int32_t> {
  static std::expected<std::int32_t, Error> read(const Value& v);
};
template <>
struct Reader<std::uint32_t> {
  static std::expected<std::uint32_t, Error> read(const Value& v);
};
template <>
struct Reader<std::int64_t> {
  static std::expected<std::int64_t, Error> read(const Value& v);
};
template <>
struct Reader<std::uint64_t> {
  static std::expected<std::uint64_t, Error> read(const Value& v);
};

template <>
struct Reader<Value> {
  static std::expected<Value, Error> read(const Value& v) { return v; }
};

template <class T>
struct Reader<std::optional<T>> {
  static std::expected<std::optional<T>, Error> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = read_value<T>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static std::expected<std::vector<T>, Error> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto r = read_value<T>(v[i]);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, Error> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto r = read_value<T>(v[i]);
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert_or_assign(std::string(v.key(i)), std::move(*r));
    }
    return out;
  }
};

// Entry points ----------------------------------------------------------------------------------

// From a value already parsed (e.g. one argument of a command): the bare message on failure.
template <class T>
std::expected<T, std::string> read(const Value& v) {
  auto r = read_value<T>(v);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

// From a text that must hold exactly this one value: the message with its line and column.
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(error_text(parsed.error(), text));
  auto r = read_value<T>(*parsed);
  if (!r) return std::unexpected(error_text(r.error(), text));
  return std::move(*r);
}

}  // namespace util::json
