/*
 * Reads a file's device, inode, size and modification time through stat, following links. It also
 * decides whether a name is absent for certain by checking the parent folder's device and the
 * missing entry through one descriptor of that folder.
 */
#include "platform/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/os_error.hpp"

namespace platform {

std::expected<FileIdentity, std::error_code> read_file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  // For example, tv_sec 2 and tv_nsec 500 give 2'000'000'500.
  return FileIdentity{
      .device = static_cast<std::uint64_t>(st.st_dev),
      .inode = static_cast<std::uint64_t>(st.st_ino),
      .size = static_cast<std::uint64_t>(st.st_size),
      .modified_ns =
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
  };
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  auto identity = read_file_identity(path);
  if (!identity) return std::nullopt;
  return *identity;
}

bool known_absent(const std::filesystem::path& path, std::uint64_t device) {
  const auto name = path.filename();
  // A path ending in a separator, ".", or ".." names no entry to look up, so absence is never
  // claimed for it.
  if (name.empty() || name == "." || name == "..") return false;
  auto folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // The entry is looked up in the folder opened, so a folder that goes or comes back meanwhile
  // cannot make a file look absent.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only ENOENT counts as absent; any other lookup error leaves false. AT_SYMLINK_NOFOLLOW makes a
  // dangling link count as present.
  bool absent = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device &&
                ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  ::close(fd);
  return absent;
}

}  // namespace platform
