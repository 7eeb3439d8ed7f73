#pragma once
// Files and folders dropped onto a workflow are copied into its input folder, where its watcher
// takes them up like any other new file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace watcher {

// Copies the dropped files and folders into `folder_in`, folders only when `recursive`: a file
// under its own name, a folder as the tree of that name. Answers the number of files copied;
// failures are logged. Once `stopping` answers true, nothing more is copied.
std::uint32_t copy_dropped(const std::filesystem::path& folder_in, bool recursive,
                           const std::vector<std::string>& paths,
                           const std::function<bool()>& stopping);

// Copies a folder's tree, passing over names that begin with "."; answers the number of files
// copied. Never fails: failures are logged. A symbolic link back into the tree being copied, or
// into the destination, is not followed. Once `stopping` answers true, nothing more is copied.
std::uint32_t copy_dir_recursive(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 const std::function<bool()>& stopping = {});

}  // namespace watcher
