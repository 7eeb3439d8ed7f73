/*
 * Compares the identity of the file now at a path with the identity recorded at upload, and logs
 * when they differ.
 */
#include "watcher/changed_meanwhile.hpp"

#include "util/log.hpp"
#include "watcher/path_text.hpp"

namespace fs = std::filesystem;

namespace watcher {

bool changed_meanwhile(const fs::path& path,
                       const std::optional<platform::FileIdentity>& uploaded) {
  auto now = platform::file_identity(path);
  // When `uploaded` holds no identity, any file present at the path counts as changed.
  if (!now || now == uploaded) return false;
  util::watcher_log().info("{} changed while it was processed: left in place to be processed anew",
                           debug_path(path));
  return true;
}

}  // namespace watcher
