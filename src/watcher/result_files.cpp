#include "watcher/result_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_moves.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "watcher/changed_meanwhile.hpp"
#include "watcher/free_names.hpp"
#include "watcher/path_text.hpp"
#include "watcher/subfolders.hpp"

namespace fs = std::filesystem;

namespace watcher {

std::string result_name(const std::string& server_name, const std::string& input_name) {
  auto name = file_name_text(fs::path(server_name));
  if (name.empty()) return input_name;
  return name;
}

std::expected<std::string, std::string> write_result(const fs::path& folder,
                                                     const std::string& name,
                                                     const std::string& bytes) {
  auto created = util::create_temp_file(folder);
  if (!created) return std::unexpected(util::os_error_text(created.error()));
  const int fd = created->fd;
  const fs::path& partial = created->path;
  auto fail = [&](int error) {
    ::unlink(partial.c_str());
    return std::unexpected(util::os_error_text(error));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  if (fitted_name(name) == name) {
    if (::rename(partial.c_str(), (folder / name).c_str()) != 0) return fail(errno);
    return name;
  }
  std::error_code ec;
  auto written = take_free_name(folder, name, platform::longest_file_name(),
                                [&](const std::string& candidate) {
                                  ec = platform::rename_no_replace(partial, folder / candidate);
                                  return ec == std::errc::file_exists;
                                });
  if (ec) return fail(ec.value());
  return written;
}

std::expected<std::string, std::string> write_result_and_remove_input(
    const WatchContext& context, const fs::path& path, const std::string& relative_subdir,
    const std::optional<platform::FileIdentity>& identity, const fs::path& folder,
    const std::string& result_name, const std::string& bytes) {
  auto& log = util::watcher_log();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log.error("Failed to create output subdir {}: {}", debug_path(folder), util::os_error_text(ec));
  }
  auto written = write_result(folder, result_name, bytes);
  if (!written) return written;

  if (changed_meanwhile(path, identity)) return written;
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
