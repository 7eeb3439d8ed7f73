/*
 * Picks a download's file name from its Content-Disposition header. disposition_name first rejects
 * a header with control or non-ASCII bytes; parse_content_disposition_filename then tries the
 * percent-encoded filename*= form and falls back to the plain filename= form.
 */
#include "api_client/content_disposition.hpp"

#include "util/percent_decoding.hpp"
#include "util/utf8.hpp"

namespace api_client {

namespace {

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The text after `key` up to the next ";", trimmed, with every double quote at both ends gone.
std::optional<std::string_view> parameter(std::string_view value, std::string_view key) {
  // The first occurrence of the key anywhere in the value is used, not only one at the start of a
  // parameter.
  auto at = value.find(key);
  if (at == value.npos) return std::nullopt;
  std::string_view rest = value.substr(at + key.size());
  // Without a ";" the rest of the value is taken.
  rest = trim_space(rest.substr(0, rest.find(';')));
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return rest;
}

}  // namespace

std::optional<std::string> parse_content_disposition_filename(std::string_view value) {
  if (auto extended = parameter(value, "filename*=")) {
    auto first = extended->find('\'');
    // The encoded text starts after the second single quote; e.g. UTF-8''a%20b.txt gives "a
    // b.txt". The charset and language between them are not checked.
    auto second = first == extended->npos ? extended->npos : extended->find('\'', first + 1);
    if (second != extended->npos) {
      std::string_view encoded = extended->substr(second + 1);
      const std::string decoded = util::percent_decoded(encoded);
      // A NUL byte would cut the name where the file is written.
      if (!decoded.empty() && decoded.find('\0') == std::string::npos &&
          util::is_valid_utf8(decoded)) {
        return decoded;
      }
    }
  }
  // An extended form without two quotes, empty after decoding, holding a NUL or not valid UTF-8
  // falls through to filename=.
  if (auto plain = parameter(value, "filename="); plain && !plain->empty()) {
    return std::string(*plain);
  }
  return std::nullopt;
}

std::optional<std::string> disposition_name(const Response& response) {
  auto value = response.header("content-disposition");
  if (!value) return std::nullopt;
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    // Tab is the only control byte allowed; any byte below 32 or above 126 makes the whole header
    // unusable.
    if (u != '\t' && (u < 32 || u > 126)) return std::nullopt;
  }
  return parse_content_disposition_filename(*value);
}

}  // namespace api_client
