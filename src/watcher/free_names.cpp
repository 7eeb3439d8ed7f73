#include "watcher/free_names.hpp"

#include <fmt/format.h>

#include "watcher/path_text.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

// How often a name taken by another run at the same moment is given up for the next free one.
constexpr int kNameAttempts = 100;

bool occupied(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::string take_free_name(const fs::path& folder, std::string_view name, std::size_t limit,
                           const std::function<bool(const std::string&)>& take) {
  auto free_name = [&] {
    std::string first = fitted_name(name, limit);
    if (!occupied(folder / first)) return first;
    for (unsigned n = 2;; ++n) {
      auto number = fmt::format(" ({})", n);
      fs::path as_path(fitted_name(name, limit - number.size()));
      auto candidate = as_path.stem().string() + number + as_path.extension().string();
      if (!occupied(folder / candidate)) return candidate;
    }
  };
  std::string offered;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    offered = free_name();
    if (!take(offered)) break;
  }
  return offered;
}

}  // namespace watcher
