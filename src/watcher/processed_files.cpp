/*
 * Keeps a locked map from each remembered path to its identity and pending step; when the lock
 * fails, every method does nothing, or answers false or empty.
 */
#include "watcher/processed_files.hpp"

namespace fs = std::filesystem;

namespace watcher {

void ProcessedFiles::remember(const fs::path& path, const platform::FileIdentity& identity,
                              LastStep step) {
  if (auto files = files_.lock()) (**files)[path] = Memory{identity, std::move(step)};
}

bool ProcessedFiles::is_remembered(const fs::path& path, const platform::FileIdentity& identity) {
  auto files = files_.lock();
  if (!files) return false;
  auto found = (*files)->find(path);
  if (found == (*files)->end()) return false;
  // A different identity means another file now sits at the path, so the stale memory is dropped
  // and that file goes through processing.
  if (found->second.identity == identity) return true;
  (*files)->erase(found);
  return false;
}

std::vector<RememberedFile> ProcessedFiles::remembered() {
  std::vector<RememberedFile> out;
  if (auto files = files_.lock()) {
    for (const auto& [path, memory] : **files) out.push_back({path, memory.identity, memory.step});
  }
  return out;
}

void ProcessedFiles::forget(const RememberedFile& file) {
  auto files = files_.lock();
  if (!files) return;
  auto found = (*files)->find(file.path);
  if (found != (*files)->end() && found->second.identity == file.identity) (*files)->erase(found);
}

}  // namespace watcher
