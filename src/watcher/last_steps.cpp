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
    prune_empty_subdirs(file.path, removal->relative_subdir, kept_folders(context));
    return true;
  }
  auto stopping = [port = context.port] { return port->runtime().stopping(); };
  auto moved = move_to_error_again(file.path, std::get<ErrorFolderMove>(file.step), file.identity,
                                   stopping, kept_folders(context));
  return moved == ErrorMove::Moved || moved == ErrorMove::Changed;
}

// What stands at the path of a remembered file now. Only a file known to be gone or replaced ends
// its memory: a folder that is away (an unmounted share, a removed disk) or that fails to answer
// tells nothing, and the same file found there once it is back is still passed over.
enum class Standing { Same, Replaced, Gone, Unknown };

Standing standing(const RememberedFile& file) {
  auto now = platform::read_file_identity(file.path);
  if (now) return *now == file.identity ? Standing::Same : Standing::Replaced;
  if (now.error() == std::errc::no_such_file_or_directory &&
      platform::known_absent(file.path, file.identity.device)) {
    return Standing::Gone;
  }
  return Standing::Unknown;
}

}  // namespace

void finish_last_steps(const WatchContext& context) {
  for (const auto& file : context.processed->remembered()) {
    if (context.port->runtime().stopping()) return;
    // Claimed while its step is tried, so that no run starts for the path meanwhile.
    auto claim = PathClaim::take(context.in_flight, file.path);
    if (!claim) continue;  // a run of a new file there: left to it
    switch (standing(file)) {
      case Standing::Unknown:
        break;  // tried again at a later scan
      case Standing::Same:
        if (take_step(context, file)) context.processed->forget(file);
        break;
      case Standing::Replaced:
      case Standing::Gone:
        context.processed->forget(file);
        break;
    }
  }
}

}  // namespace watcher
