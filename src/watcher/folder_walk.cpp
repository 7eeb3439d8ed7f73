/*
 * Decides, for each folder a recursive scan lists, whether the walk goes into it. The constructor
 * reads the places of the input folder and the workflow's own folders once. enter() compares each
 * listed folder with them by device and inode, and for a link it compares the link's target. Every
 * folder entered is recorded in met_, so a second path to the same folder is refused. Refusals go
 * through pass_over, which logs each path once for every shared passed-folders set.
 */
#include "watcher/folder_walk.hpp"

#include "platform/file_identity.hpp"
#include "util/log.hpp"
#include "watcher/path_text.hpp"
#include "watcher/watch_context.hpp"

namespace fs = std::filesystem;

namespace watcher {

FolderWalk::FolderWalk(const WatchContext& context)
    : input_(place_of(context.folder_in)), passed_(context.passed_folders) {
  // An empty folder setting adds nothing, so an unset output or error folder never blocks a
  // folder.
  auto add = [&](const char* role, const std::string& folder) {
    if (!folder.empty()) own_.emplace_back(role, place_of(folder));
  };
  add("output folder", context.folder_out);
  if (context.keep_originals) add("originals folder", context.folder_originals);
  add("error folder", context.folder_error);
  if (input_.identity) met_.insert(*input_.identity);
}

bool FolderWalk::enter(const fs::path& folder) {
  auto identity = platform::file_identity(folder);
  if (!identity) return true;  // its listing fails and tells why
  const FolderPlace::Identity id{identity->device, identity->inode};
  std::error_code ec;
  if (fs::is_symlink(folder, ec)) {
    // Where the link leads, not where it stands.
    const FolderPlace target = place_of(real_folder(folder));
    if (one_folder(target, input_) || lies_inside(target, input_)) {
      pass_over(folder, "it leads back into the input folder");
      return false;
    }
    if (lies_inside(input_, target)) {
      pass_over(folder, "it leads to a folder that holds the input folder");
      return false;
    }
    for (const auto& [role, place] : own_) {
      if (one_folder(target, place) || lies_inside(target, place)) {
        pass_over(folder, std::string("it leads into the workflow's ") + role);
        return false;
      }
    }
  } else {
    // A plain folder is compared by identity only, so this catches the workflow's folder itself
    // and not a folder nested below it.
    for (const auto& [role, place] : own_) {
      if (place.identity == id) {
        pass_over(folder, std::string("it is the workflow's ") + role);
        return false;
      }
    }
  }
  // Plain folders and links that passed the checks above both reach this point. The insert fails
  // for a folder entered already, such as a link's target that was also walked through its real
  // path.
  if (!met_.insert(id).second) {
    pass_over(folder, "its folder is walked already");
    return false;
  }
  return true;
}

void FolderWalk::pass_over(const fs::path& folder, const std::string& why) {
  if (passed_) {
    auto passed = passed_->lock();
    // Returns quietly when another walk has told this path already. Without the shared set, or
    // when its lock yields nothing, every pass-over is logged.
    if (passed && !(*passed)->insert(folder).second) return;
  }
  util::watcher_log().warn("Not following {}: {}", debug_path(folder), why);
}

}  // namespace watcher
