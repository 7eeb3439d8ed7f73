#pragma once
// Which folders one walk of a recursive input folder enters, so that no folder is walked twice:
// a folder met already in the walk (by device and inode) is passed over, and a link to a folder
// is followed only out of the input tree, to no folder above the input folder and none of the
// workflow's own output, originals or error folders. What a link inside the tree leads to is
// walked as the real folder it is.

#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "util/guarded.hpp"
#include "watcher/folder_relations.hpp"

namespace watcher {

// The folders passed over since watching started, each told once.
class PassedFolders : public util::Guarded<std::set<std::filesystem::path>> {};

struct WatchContext;

class FolderWalk {
 public:
  // Reads the workflow's folders once; the input folder counts as met.
  explicit FolderWalk(const WatchContext& context);

  // Whether the walk enters `folder`, a folder as listed; a folder passed over is logged at Warn,
  // once per start of watching.
  bool enter(const std::filesystem::path& folder);

 private:
  void pass_over(const std::filesystem::path& folder, const std::string& why);

  FolderPlace input_;
  std::vector<std::pair<const char*, FolderPlace>> own_;  // output, originals, error
  std::set<FolderPlace::Identity> met_;
  std::shared_ptr<PassedFolders> passed_;
};

}  // namespace watcher
