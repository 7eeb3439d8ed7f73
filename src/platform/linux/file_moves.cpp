#include "platform/file_moves.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace platform {

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return {error, std::generic_category()};
  // A file system that cannot refuse by itself: look first, so only a race can replace.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return std::make_error_code(std::errc::file_exists);
  fs::rename(from, to, ec);
  return ec;
}

}  // namespace platform
