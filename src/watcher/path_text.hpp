#pragma once
// File names as text: the last component of a path, with invalid UTF-8 replaced.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace watcher {

// The last component of a path as UTF-8 text, invalid bytes replaced; empty when it has none.
std::string file_name_text(const std::filesystem::path& path);

// The same component as the bytes it has: the name a file keeps on disk, where two names that
// differ only in bytes that are not UTF-8 are two files.
std::string file_name_bytes(const std::filesystem::path& path);

// The subfolder that a file's output, originals and error folders mirror: the folder names of its
// `relative_subdir`, which names them as text, as the bytes they have in its path.
std::string mirror_subdir(const std::filesystem::path& path, std::string_view relative_subdir);

// Invalid UTF-8 sequences replaced by U+FFFD.
using util::lossy_utf8;

// `name` cut to at most `limit` bytes, or the longest file name the file systems take: the part
// before its extension is shortened, never inside a UTF-8 character, so the extension stays.
std::string fitted_name(std::string_view name, std::size_t limit = 0);

// The debugging form of a path, as log lines show it.
std::string debug_path(const std::filesystem::path& path);

}  // namespace watcher
