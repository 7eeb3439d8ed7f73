#include "api_client/content_disposition.hpp"

#include <cstdint>

namespace api_client {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t min;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  auto at = value.find(key);
  if (at == value.npos) return std::nullopt;
  std::string_view rest = value.substr(at + key.size());
  rest = trim_space(rest.substr(0, rest.find(';')));
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return rest;
}

}  // namespace

std::optional<std::string> parse_content_disposition_filename(std::string_view value) {
  if (auto extended = parameter(value, "filename*=")) {
    auto first = extended->find('\'');
    auto second = first == extended->npos ? extended->npos : extended->find('\'', first + 1);
    if (second != extended->npos) {
      std::string_view encoded = extended->substr(second + 1);
      std::string decoded;
      decoded.reserve(encoded.size());
      for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
          int hi = hex_value(encoded[i + 1]);
          int lo = hex_value(encoded[i + 2]);
          if (hi >= 0 && lo >= 0) {
            decoded.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
            continue;
          }
        }
        decoded.push_back(encoded[i]);
      }
      // A NUL byte would cut the name where the file is written.
      if (!decoded.empty() && decoded.find('\0') == std::string::npos && valid_utf8(decoded)) {
        return decoded;
      }
    }
  }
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
    if (u != '\t' && (u < 32 || u > 126)) return std::nullopt;
  }
  return parse_content_disposition_filename(*value);
}

}  // namespace api_client
