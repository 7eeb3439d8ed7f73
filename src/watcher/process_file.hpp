#pragma once
// Carrying one claimed input file from upload to its end: the result in the output folder, the
// file in the error folder with its note, or the file left for a later attempt.

#include <asio.hpp>
#include <filesystem>
#include <string>

#include "watcher/watch_context.hpp"

namespace watcher {

asio::awaitable<void> process_file(WatchContext context, std::filesystem::path path,
                                   std::string relative_subdir);

}  // namespace watcher
