#include "watcher/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "platform/file_moves.hpp"
#include "util/debug_text.hpp"
#include "util/utf8.hpp"

namespace watcher {

std::string file_name_bytes(const std::filesystem::path& path) {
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
  return std::string(name);
}

std::string file_name_text(const std::filesystem::path& path) {
  return lossy_utf8(file_name_bytes(path));
}

std::string mirror_subdir(const std::filesystem::path& path, std::string_view relative_subdir) {
  std::size_t levels = 0;
  for (std::size_t start = 0; start < relative_subdir.size();) {
    auto end = std::min(relative_subdir.find('/', start), relative_subdir.size());
    levels += end > start;
    start = end + 1;
  }
  // Its last folders, from the file up; "a//b" and "a/./b" name a and b.
  std::vector<std::string> names;
  for (auto folder = path.parent_path(); names.size() < levels && folder.has_relative_path();
       folder = folder.parent_path()) {
    auto name = folder.filename().native();
    if (!name.empty() && name != ".") names.push_back(std::move(name));
  }
  if (names.size() < levels) return std::string(relative_subdir);
  std::string out;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!out.empty()) out += '/';
    out += *name;
  }
  return out;
}

std::string debug_path(const std::filesystem::path& path) {
  // Bytes that are not UTF-8 show as \xNN; the text between them as any debugging text does.
  std::string out = "\"";
  util::for_each_utf8_chunk(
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
  // A name that is not UTF-8 may hold nothing but such bytes: it is cut where it must be.
  const std::size_t cut = keep;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  if (keep == 0) keep = cut;
  return std::string(name.substr(0, keep)) + std::string(extension);
}

}  // namespace watcher
