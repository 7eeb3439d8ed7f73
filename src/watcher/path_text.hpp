#pragma once
// File names as text: the last component of a path, with invalid UTF-8 replaced.

#include <filesystem>
#include <string>
#include <string_view>

namespace watcher {

// The last component of a path as UTF-8 text, invalid bytes replaced; empty when it has none.
std::string file_name_text(const std::filesystem::path& path);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The debugging form of a path, as log lines show it.
std::string debug_path(const std::filesystem::path& path);

}  // namespace watcher
