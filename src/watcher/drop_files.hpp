#pragma once
// Files and folders dropped onto a workflow are copied into its input folder, where its watcher
// takes them up like any other new file.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace watcher {

// The command: the number of files copied, or "Workflow not found", "Workflow is paused" or the
// poisoned-lock text. Copies run on the blocking pool, one after another.
asio::awaitable<std::expected<std::uint32_t, std::string>> drop_files(
    shell::AppHandle& app, std::string id, std::vector<std::string> paths);

// The body of the command, callable from any thread.
std::expected<std::uint32_t, std::string> process_dropped_files(
    shell::AppHandle& app, const std::string& id, const std::vector<std::string>& paths);

// Copies a folder's tree, passing over names that begin with "."; answers the number of files
// copied. Never fails: failures are logged. A symbolic link back into the tree being copied, or
// into the destination, is not followed. Once `stopping` answers true, nothing more is copied.
std::uint32_t copy_dir_recursive(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 const std::function<bool()>& stopping = {});

}  // namespace watcher
