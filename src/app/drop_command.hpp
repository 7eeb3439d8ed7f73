#pragma once
// The drop_files command: files and folders dropped onto a workflow go into its input folder.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/app_core.hpp"

namespace app {

// The number of files copied, or "Workflow not found", "Workflow is paused" or the poisoned-lock
// text. Copies run on the blocking pool, one after another.
asio::awaitable<std::expected<std::uint32_t, std::string>> drop_files(
    AppCore& core, std::string id, std::vector<std::string> paths);

// The body of the command, callable from any thread.
std::expected<std::uint32_t, std::string> process_dropped_files(
    AppCore& core, const std::string& id, const std::vector<std::string>& paths);

}  // namespace app
