#include "watcher/last_steps.hpp"

#include <system_error>

#include "platform/file_identity.hpp"
#include "util/runtime.hpp"
#include "watcher/error_folder.hpp"
#include "watcher/path_claim.hpp"
#include "watcher/subfolders.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

// Answers whether the step was taken.
bool take_step(const WatchContext& context, const RememberedFile& file) {
  if (const auto* removal = std::get_if<InputRemoval>(&file.step)) {
    std::error_code ec;
    fs::remove(file.path, ec);
    if (ec) return false;
    prune_empty_subdirs(file.path, removal->relative_subdir);
    return true;
  }
  auto stopping = [port = context.port] { return port->runtime().stopping(); };
  auto moved =
      move_to_error_again(file.path, std::get<ErrorFolderMove>(file.step), file.identity, stopping);
  return moved == ErrorMove::Moved || moved == ErrorMove::Changed;
}

}  // namespace

void finish_last_steps(const WatchContext& context) {
  for (const auto& file : context.processed->remembered()) {
    if (context.port->runtime().stopping()) return;
    // Claimed while its step is tried, so that no run starts for the path meanwhile.
    auto claim = PathClaim::take(context.in_flight, file.path);
    if (!claim) continue;  // a run of a new file there: left to it
    if (platform::file_identity(file.path) != file.identity || take_step(context, file)) {
      context.processed->forget(file);
    }
  }
}

}  // namespace watcher
