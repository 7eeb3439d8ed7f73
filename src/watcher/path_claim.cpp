/*
 * Takes a path into a shared in-flight set under its lock and erases it again when the claim is
 * destroyed.
 */
#include "watcher/path_claim.hpp"

namespace fs = std::filesystem;

namespace watcher {

std::optional<PathClaim> PathClaim::take(std::shared_ptr<InFlightSet> set, fs::path path) {
  {
    auto paths = set->lock();
    // insert answers false for a path already present, so take gives each path at most one live
    // claim.
    if (!paths || !(*paths)->insert(path).second) return std::nullopt;
  }
  return PathClaim(std::move(set), std::move(path));
}

PathClaim::PathClaim(std::shared_ptr<InFlightSet> set, fs::path path)
    : set_(std::move(set)), path_(std::move(path)) {}

PathClaim::PathClaim(PathClaim&& other) noexcept
    : set_(std::move(other.set_)), path_(std::move(other.path_)) {}

PathClaim::~PathClaim() {
  if (!set_) return;
  if (auto paths = set_->lock()) (*paths)->erase(path_);
}

}  // namespace watcher
