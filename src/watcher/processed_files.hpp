#pragma once
// The files whose result was written but whose input could not be removed (a read-only folder),
// and the failed files that could not be moved to the error folder (an unwritable or full one).
// Left where they are, they would be uploaded and charged again on every scan; remembered here,
// the same file found again at its path is passed over, while a different or changed one is not.
// Each keeps the step its run could not take, which the periodic scans try again until it is
// taken.

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/file_identity.hpp"
#include "util/guarded.hpp"
#include "watcher/error_folder.hpp"

namespace watcher {

// The removal of an input whose result was written.
struct InputRemoval {
  std::string relative_subdir;
};

using LastStep = std::variant<ErrorFolderMove, InputRemoval>;

struct RememberedFile {
  std::filesystem::path path;
  platform::FileIdentity identity;
  LastStep step;
};

class ProcessedFiles {
 public:
  void remember(const std::filesystem::path& path, const platform::FileIdentity& identity,
                LastStep step);

  // Whether `identity` is the file remembered at `path`. Any other file there ends the memory of
  // the old one.
  bool is_remembered(const std::filesystem::path& path, const platform::FileIdentity& identity);

  // Every file remembered now.
  std::vector<RememberedFile> remembered();

  // Ends the memory of the file, unless another one has been remembered at its path since.
  void forget(const RememberedFile& file);

 private:
  struct Memory {
    platform::FileIdentity identity;
    LastStep step;
  };
  util::Guarded<std::map<std::filesystem::path, Memory>> files_;
};

}  // namespace watcher
