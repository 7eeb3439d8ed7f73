#include "watcher/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "platform/file_moves.hpp"
#include "util/text_forms.hpp"

namespace watcher {

namespace {

// Walks the bytes as UTF-8: each run of valid text goes to `valid`, each ill-formed sequence (the
// bytes that one replacement character stands for) to `invalid`.
template <class Valid, class Invalid>
void for_each_utf8_chunk(std::string_view s, Valid valid, Invalid invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0, run = 0;  // the valid run starts at `run`
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      len = 2, min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4, min = 0x10000;
    }
    std::size_t good = 0;  // bytes of a valid prefix of the sequence
    if (len) {
      std::uint32_t cp = c & (0x7f >> len);
      good = 1;
      while (good < len && i + good < n && (p[i + good] & 0xc0) == 0x80) {
        cp = (cp << 6) | (p[i + good] & 0x3f);
        ++good;
        // reject overlong forms, surrogates and values past U+10FFFF as early as they show
        if (good == 2) {
          if ((len == 3 && c == 0xe0 && p[i + 1] < 0xa0) ||
              (len == 3 && c == 0xed && p[i + 1] > 0x9f) ||
              (len == 4 && c == 0xf0 && p[i + 1] < 0x90) ||
              (len == 4 && c == 0xf4 && p[i + 1] > 0x8f)) {
            good = 1;
            break;
          }
        }
      }
      if (good == len && cp >= min) {
        i += len;
        continue;
      }
    }
    if (i > run) valid(s.substr(run, i - run));
    std::size_t bad = good ? good : 1;
    invalid(s.substr(i, bad));
    i += bad;
    run = i;
  }
  if (n > run) valid(s.substr(run));
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_utf8_chunk(
      s, [&](std::string_view text) { out += text; },
      [&](std::string_view) { out += "\xEF\xBF\xBD"; });
  return out;
}

std::string file_name_text(const std::filesystem::path& path) {
  // "a/b/" and "a/b/." name b, as a path's last component does; "/", "." and ".." name nothing.
  // One pass from the end: each separator and "." component is stepped over once.
  std::string_view rest = path.native();
  std::string_view name;
  for (;;) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    auto slash = rest.rfind('/');
    std::size_t start = slash == rest.npos ? 0 : slash + 1;
    name = rest.substr(start);
    if (name != ".") break;
    rest = rest.substr(0, start);
  }
  if (name.empty() || name == "..") return {};
  return lossy_utf8(name);
}

std::string debug_path(const std::filesystem::path& path) {
  // Bytes that are not UTF-8 show as \xNN; the text between them as any debugging text does.
  std::string out = "\"";
  for_each_utf8_chunk(
      path.native(),
      [&](std::string_view text) {
        auto quoted = util::debug_text(text);
        out.append(quoted, 1, quoted.size() - 2);
      },
      [&](std::string_view bytes) {
        for (unsigned char b : bytes) out += fmt::format("\\x{:02X}", b);
      });
  return out + "\"";
}

std::string fitted_name(std::string_view name, std::size_t limit) {
  if (limit == 0) limit = platform::longest_file_name();
  if (name.size() <= limit) return std::string(name);
  auto dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string_view::npos && dot > 0) extension = name.substr(dot);
  if (extension.size() >= limit) extension = {};
  std::size_t keep = std::min(name.size() - extension.size(), limit - extension.size());
  // Back off to the start of a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return std::string(name.substr(0, keep)) + std::string(extension);
}

}  // namespace watcher
