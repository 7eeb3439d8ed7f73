#include "app/pairing_link_redaction.hpp"

#include <optional>
#include <vector>

#include "util/percent_decoding.hpp"

namespace app {

namespace {

using util::hex_digit_value;
using util::percent_decoded;

// A query key as a form reads it: "+" is a blank, %XX escapes decoded.
std::string form_decoded(std::string_view s) {
  std::string text(s);
  for (char& c : text) {
    if (c == '+') c = ' ';
  }
  return percent_decoded(text);
}

// Where a query key ends in a logged text: the next parameter, the fragment, the end of the
// quoted text it sits in, or white space. A "?" starts a key of its own, and no key holding one
// can be pairingToken.
bool ends_query_key(char c) {
  return c == '&' || c == '#' || c == '?' || c == '"' || c == ' ' || c == '\t' || c == '\n' ||
         c == '\r';
}

// A value ends only at the next parameter or the fragment: a token holding a blank or a quote is
// still left out whole.
bool ends_query_value(char c) { return c == '&' || c == '#'; }

// A server value without the "user:password@" of its address, looked for in the decoded form so
// that an escaped "@" or "://" cannot hide it; the rest stays as it was written.
std::string without_encoded_user_part(std::string_view value) {
  struct Unit {
    char c;
    std::size_t at, size;
  };
  std::vector<Unit> units;
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == '%' && i + 2 < value.size() && hex_digit_value(value[i + 1]) >= 0 &&
        hex_digit_value(value[i + 2]) >= 0) {
      units.push_back(
          {static_cast<char>(hex_digit_value(value[i + 1]) * 16 + hex_digit_value(value[i + 2])), i,
           3});
      i += 3;
    } else {
      units.push_back({value[i], i, 1});
      ++i;
    }
  }
  std::size_t start = 0;
  while (start + 2 < units.size() &&
         !(units[start].c == ':' && units[start + 1].c == '/' && units[start + 2].c == '/')) {
    ++start;
  }
  if (start + 2 >= units.size()) return std::string(value);
  start += 3;
  std::optional<std::size_t> at;
  for (std::size_t k = start; k < units.size(); ++k) {
    const char c = units[k].c;
    if (c == '/' || c == '?' || c == '#') break;
    if (c == '@') at = k;
  }
  if (!at) return std::string(value);
  std::string out(value);
  const std::size_t from = units[start].at;
  out.erase(from, units[*at].at + units[*at].size - from);
  return out;
}

}  // namespace

std::string redact_link_secrets(std::string_view text) {
  // One pass: a key is read once, up to its "=" or to where the next key starts.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    out += c;
    ++i;
    if (c != '?' && c != '&') continue;
    std::size_t key_end = i;
    while (key_end < text.size() && text[key_end] != '=' && !ends_query_key(text[key_end])) {
      ++key_end;
    }
    const std::string key = key_end < text.size() && text[key_end] == '='
                                ? form_decoded(text.substr(i, key_end - i))
                                : std::string();
    if (key == "server") {
      std::size_t value_end = key_end + 1;
      while (value_end < text.size() && !ends_query_key(text[value_end])) ++value_end;
      out.append(text.substr(i, key_end + 1 - i));
      out.append(without_encoded_user_part(text.substr(key_end + 1, value_end - key_end - 1)));
      i = value_end;
      continue;
    }
    if (key != "pairingToken") {
      out.append(text.substr(i, key_end - i));
      i = key_end;
      continue;
    }
    out.append(text.substr(i, key_end + 1 - i));
    std::size_t value_end = key_end + 1;
    while (value_end < text.size() && !ends_query_value(text[value_end])) ++value_end;
    i = value_end;
  }
  return out;
}

}  // namespace app
