#pragma once
// A file's size as the activity list shows it.

#include <cstdint>
#include <string>

namespace watcher {

// "512 B", "1.2 KB", "3.4 MB".
std::string size_text(std::uint64_t bytes);

}  // namespace watcher
