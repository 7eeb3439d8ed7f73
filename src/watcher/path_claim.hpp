#pragma once
// A path claimed in a workflow's in-flight set, given back when the claim goes, whatever ended the
// work on it (a throw included). A set found poisoned then keeps the path claimed, so it waits for
// the next start of watching.

#include <filesystem>
#include <memory>
#include <optional>

#include "watcher/watch_context.hpp"

namespace watcher {

class PathClaim {
 public:
  // None when the path is claimed already or the set is poisoned.
  static std::optional<PathClaim> take(std::shared_ptr<InFlightSet> set,
                                       std::filesystem::path path);

  PathClaim(PathClaim&& other) noexcept;
  PathClaim(const PathClaim&) = delete;
  PathClaim& operator=(const PathClaim&) = delete;
  PathClaim& operator=(PathClaim&&) = delete;
  ~PathClaim();

  const std::filesystem::path& path() const { return path_; }

 private:
  PathClaim(std::shared_ptr<InFlightSet> set, std::filesystem::path path);

  std::shared_ptr<InFlightSet> set_;  // none once moved from
  std::filesystem::path path_;
};

}  // namespace watcher
