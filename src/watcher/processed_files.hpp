#pragma once
// The files whose result was written but whose input could not be removed (a read-only folder),
// and the failed files that could not be moved to the error folder (an unwritable or full one).
// Left where they are, they would be uploaded and charged again on every scan; remembered here,
// the same file found again at its path is passed over, while a different or changed one is not.

#include <filesystem>
#include <map>

#include "model/workflow.hpp"
#include "platform/file_identity.hpp"
#include "util/guarded.hpp"

namespace watcher {

class ProcessedFiles : public model::WatchMemory {
 public:
  void remember(const std::filesystem::path& path, const platform::FileIdentity& identity);

  // Whether `identity` is the file remembered at `path`. Any other file there ends the memory of
  // the old one.
  bool is_remembered(const std::filesystem::path& path, const platform::FileIdentity& identity);

 private:
  util::Guarded<std::map<std::filesystem::path, platform::FileIdentity>> files_;
};

}  // namespace watcher
