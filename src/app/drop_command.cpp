/*
 * Finds a workflow's input folder and recursion flag under the workflows lock, then releases the
 * lock. It then copies the dropped paths into that folder on the blocking pool, and the copy polls
 * the runtime's stop state so it can end early.
 */
#include "app/drop_command.hpp"

#include <algorithm>

#include "util/runtime.hpp"
#include "watcher/drop_files.hpp"

namespace app {

std::expected<std::uint32_t, std::string> process_dropped_files(
    util::Runtime& runtime, util::Guarded<std::vector<model::Workflow>>& workflows,
    const std::string& id, const std::vector<std::string>& paths) {
  std::string folder_in;
  bool recursive = false;
  {
    auto list = workflows.lock();
    if (!list) return std::unexpected(list.error().message());
    auto found = std::find_if((*list)->begin(), (*list)->end(),
                              [&](const model::Workflow& w) { return w.config.id == id; });
    if (found == (*list)->end()) return std::unexpected("Workflow not found");
    if (!found->status.active) return std::unexpected("Workflow is paused");
    // The settings are copied out so the lock is released before the slow copies start.
    folder_in = found->config.folder_in;
    recursive = found->config.recursive;
  }
  return watcher::copy_dropped(folder_in, recursive, paths,
                               [&runtime] { return runtime.stopping(); });
}

// Parameters are taken by value so they live in the coroutine frame, which the by-reference lambda
// uses while the blocking call runs.
asio::awaitable<std::expected<std::uint32_t, std::string>> drop_files(
    util::Runtime& runtime, util::Guarded<std::vector<model::Workflow>>& workflows, std::string id,
    std::vector<std::string> paths) {
  // The copies may be large: they run on the blocking pool, so no worker waits for a disk.
  co_return co_await util::run_blocking(
      runtime, [&] { return process_dropped_files(runtime, workflows, id, paths); });
}

}  // namespace app
