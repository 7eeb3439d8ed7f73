#include "watcher/processed_files.hpp"

namespace fs = std::filesystem;

namespace watcher {

void ProcessedFiles::remember(const fs::path& path, const platform::FileIdentity& identity) {
  if (auto files = files_.lock()) (**files)[path] = identity;
}

bool ProcessedFiles::is_remembered(const fs::path& path, const platform::FileIdentity& identity) {
  auto files = files_.lock();
  if (!files) return false;
  auto found = (*files)->find(path);
  if (found == (*files)->end()) return false;
  if (found->second == identity) return true;
  (*files)->erase(found);
  return false;
}

}  // namespace watcher
