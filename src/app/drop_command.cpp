#include "app/drop_command.hpp"

#include <algorithm>

#include "util/runtime.hpp"
#include "watcher/drop_files.hpp"

namespace app {

std::expected<std::uint32_t, std::string> process_dropped_files(
    AppCore& core, const std::string& id, const std::vector<std::string>& paths) {
  std::string folder_in;
  bool recursive = false;
  {
    auto workflows = core.state.workflows.lock();
    if (!workflows) return std::unexpected(workflows.error().message());
    auto found = std::find_if((*workflows)->begin(), (*workflows)->end(),
                              [&](const model::Workflow& w) { return w.config.id == id; });
    if (found == (*workflows)->end()) return std::unexpected("Workflow not found");
    if (!found->status.active) return std::unexpected("Workflow is paused");
    folder_in = found->config.folder_in;
    recursive = found->config.recursive;
  }
  return watcher::copy_dropped(folder_in, recursive, paths,
                               [&core] { return core.runtime.stopping(); });
}

asio::awaitable<std::expected<std::uint32_t, std::string>> drop_files(
    AppCore& core, std::string id, std::vector<std::string> paths) {
  // The copies may be large: they run on the blocking pool, so no worker waits for a disk.
  co_return co_await util::run_blocking(core.runtime,
                                        [&] { return process_dropped_files(core, id, paths); });
}

}  // namespace app
