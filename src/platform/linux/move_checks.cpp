#include "platform/move_checks.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/os_error.hpp"

namespace fs = std::filesystem;

namespace platform {

std::error_code may_remove_entries(const fs::path& folder) {
  // The effective ids and rights: access() would check the real ones, and for root it raises
  // again the rights that this process gave up.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return os_error(errno);
  // Told by the check above already, unless the C library had to make that check by itself.
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return os_error(EROFS);
  }
  return {};
}

std::expected<VolumeRoom, std::error_code> volume_room(const fs::path& folder) {
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0) return std::unexpected(os_error(errno));
  // No size at all (a tmpfs without a limit, many FUSE file systems): its room is not known,
  // which is not the same as none.
  if (volume.f_blocks == 0) return std::unexpected(os_error(ENOTSUP));
  const std::uint64_t block = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  // The blocks left to processes without the right to the volume's reserve.
  return VolumeRoom{static_cast<std::uint64_t>(volume.f_bavail) * block, block != 0 ? block : 1};
}

}  // namespace platform
