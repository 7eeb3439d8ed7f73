#pragma once
// The hidden temporary files that a killed run of the program left in a workflow's folders.
// A name carrying the id of a running instance, this one's included, is still being written and
// is never touched.

#include <filesystem>
#include <functional>
#include <string_view>

namespace watcher {

// Whether `name` is that of a temporary file whose writer no longer runs.
bool is_left_over(std::string_view name);

// Removes the file at `path` when it is a regular file (not a link) with a left-over's name.
void remove_if_left_over(const std::filesystem::path& path);

// Removes the left-overs in the whole tree under `folder`, without following links, until
// `stopping` answers true.
void remove_left_overs(const std::filesystem::path& folder, const std::function<bool()>& stopping);

}  // namespace watcher
