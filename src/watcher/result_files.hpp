#pragma once
// A job's result in the output folder: its name, its write, and the input's removal with it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_identity.hpp"
#include "watcher/partial_result.hpp"
#include "watcher/watch_context.hpp"

namespace watcher {

// The last component of the server's name, so no name can place the result anywhere else; a
// name without one keeps the input's name, as the bytes it has on disk.
std::string result_name(const std::string& server_name, const std::string& input_name);

// Gives a whole result, written beside its place (partial_result.hpp), its place by a rename,
// so that a write that failed (a full disk) leaves no cut-off result behind, nor spoils an earlier
// one of that name. A name that fits replaces a result of that name; a name that had to be
// shortened may be the shortened name of another file's result as well, so it replaces nothing
// and takes the next free "stem (n).ext". Answers the name written, or the failure's text.
std::expected<std::string, std::string> place_result(PartialResult& result,
                                                     const std::filesystem::path& folder,
                                                     const std::string& name);

// The end of a run whose result came: in one blocking step, so that a quit never falls between
// them, the result is given its place and the input removed, unless another file has taken the
// input's path meanwhile (a newer version saved over it), which stays to be processed in a run of
// its own. Answers the name the result was written under, or the write's failure text.
std::expected<std::string, std::string> write_result_and_remove_input(
    const WatchContext& context, const std::filesystem::path& path,
    const std::string& relative_subdir, const std::optional<platform::FileIdentity>& identity,
    const std::filesystem::path& folder, const std::string& result_name, PartialResult& result);

}  // namespace watcher
