#pragma once
// The drop_files command: files and folders dropped onto a workflow go into its input folder.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "model/workflow.hpp"
#include "util/guarded.hpp"

namespace util {
class Runtime;
}

namespace app {

// The number of files copied, or "Workflow not found", "Workflow is paused" or the poisoned-lock
// text. Copies run on the blocking pool, one after another.
asio::awaitable<std::expected<std::uint32_t, std::string>> drop_files(
    util::Runtime& runtime, util::Guarded<std::vector<model::Workflow>>& workflows, std::string id,
    std::vector<std::string> paths);

// The body of the command, callable from any thread; the copies end early once `runtime` stops.
std::expected<std::uint32_t, std::string> process_dropped_files(
    util::Runtime& runtime, util::Guarded<std::vector<model::Workflow>>& workflows,
    const std::string& id, const std::vector<std::string>& paths);

}  // namespace app
