#include "watcher/path_text.hpp"

#include <cstdint>

#include "util/text_forms.hpp"

namespace watcher {

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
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
        out.append(s.substr(i, len));
        i += len;
        continue;
      }
    }
    out += "\xEF\xBF\xBD";
    i += good ? good : 1;
  }
  return out;
}

std::string file_name_text(const std::filesystem::path& path) {
  // "a/b/" and "a/b/." name b, as a path's last component does; "/", "." and ".." name nothing
  std::filesystem::path p = path;
  while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) {
    p = p.parent_path();
  }
  if (!p.has_relative_path() || p.filename() == "..") return {};
  return lossy_utf8(p.filename().string());
}

std::string debug_path(const std::filesystem::path& path) {
  return util::debug_text(lossy_utf8(path.native()));
}

}  // namespace watcher
