/*
 * Names a job's result, places it by renaming its finished partial file into the output folder,
 * and then removes the input. A failed removal remembers the input in the processed set; a
 * successful one prunes the subfolders it left empty.
 */
#include "watcher/result_files.hpp"

#include <cerrno>
#include <cstdio>

#include "platform/file_moves.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "watcher/changed_meanwhile.hpp"
#include "watcher/free_names.hpp"
#include "watcher/path_text.hpp"
#include "watcher/subfolders.hpp"

namespace fs = std::filesystem;

namespace watcher {

std::string result_name(const std::string& server_name, const std::string& input_name) {
  // Only the last component survives, so "../x/y.pdf" gives "y.pdf", while "/" or ".." gives
  // empty.
  auto name = file_name_text(fs::path(server_name));
  if (name.empty()) return input_name;
  return name;
}

std::expected<std::string, std::string> place_result(PartialResult& result, const fs::path& folder,
                                                     const std::string& name) {
  auto partial = result.finish();
  if (!partial) return std::unexpected(std::move(partial.error()));
  // A name short enough as it is replaces any result of that name; only a shortened one searches
  // for a free name.
  if (fitted_name(name) == name) {
    if (::rename(partial->c_str(), (folder / name).c_str()) != 0) {
      return std::unexpected(util::os_error_text(errno));
    }
    result.placed();
    return name;
  }
  std::error_code ec;
  auto written = take_free_name(folder, name, platform::longest_file_name(),
                                [&](const std::string& candidate) {
                                  ec = platform::rename_no_replace(*partial, folder / candidate);
                                  // The callback reports a taken name only on file_exists; any
                                  // other error stays in ec and is returned below.
                                  return ec == std::errc::file_exists;
                                });
  if (ec) return std::unexpected(util::os_error_text(ec));
  result.placed();
  return written;
}

std::expected<std::string, std::string> write_result_and_remove_input(
    const WatchContext& context, const fs::path& path, const std::string& relative_subdir,
    const std::optional<platform::FileIdentity>& identity, const fs::path& folder,
    const std::string& result_name, PartialResult& result) {
  auto& log = util::watcher_log();
  auto written = place_result(result, folder, result_name);
  if (!written) return written;

  // Another file now at the input's path is left for its own run, and the result still counts as
  // written.
  if (changed_meanwhile(path, identity)) return written;
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    // Left in the input folder, it must not be uploaded and charged again on the next scan.
    log.error("Failed to remove processed input {}: {}", debug_path(path), util::os_error_text(ec));
    if (identity) context.processed->remember(path, *identity, InputRemoval{relative_subdir});
    return written;  // a file left in place keeps its folder: nothing to prune then
  }
  prune_empty_subdirs(path, relative_subdir, kept_folders(context));
  return written;
}

}  // namespace watcher
