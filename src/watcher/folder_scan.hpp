#pragma once
// Finding candidate files in an input folder and claiming the ones that are ready.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "watcher/folder_walk.hpp"
#include "watcher/watch_context.hpp"

namespace watcher {

// One scan of the input folder; `label` is "initial" or "periodic".
void scan_directory(const WatchContext& context, std::string_view folder, std::string_view label);

// One level of a recursive scan, 10 levels below the input folder at most; `walk` decides which
// of its folders are entered.
void scan_recursive(const WatchContext& context, const std::filesystem::path& folder,
                    std::uint32_t& count, unsigned depth, FolderWalk& walk);

// How a candidate came: listed by a scan or notified as made, or notified as changed (written and
// closed, renamed into place, its attributes set).
enum class Seen { Listed, Changed };

// Filters one candidate, waits for its size to hold still, claims it and starts its processing
// task. Blocks the calling thread for the stability wait.
void try_process_path(const WatchContext& context, const std::filesystem::path& path,
                      Seen seen = Seen::Listed);

}  // namespace watcher
