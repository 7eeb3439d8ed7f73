/*
 * Formats bytes below 1024 as whole bytes, then as one-decimal KB or MB in steps of 1024: 1536
 * gives "1.5 KB".
 */
#include "watcher/size_text.hpp"

#include <fmt/format.h>

namespace watcher {

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace watcher
