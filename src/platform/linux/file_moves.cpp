#include "platform/file_moves.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/linux/os_error.hpp"
#include "util/file_io.hpp"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Copies the open `in` into the open `out` piece by piece; answers the failure.
std::error_code copy_pieces(int in, int out, const std::function<bool()>& stopping) {
  auto buffer = std::make_unique<char[]>(kCopyPiece);
  for (;;) {
    if (stopping && stopping()) return std::make_error_code(std::errc::operation_canceled);
    ssize_t got = ::read(in, buffer.get(), kCopyPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_error(errno);
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      ssize_t n = ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error(errno);
      done += n;
    }
  }
}

}  // namespace

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return os_error(error);
  // A file system that cannot refuse by itself: a new hard link refuses a taken name just as
  // well, and then only the old name is left to remove.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  error = errno;
  if (error == EEXIST) return std::make_error_code(std::errc::file_exists);
  if (error != EPERM && error != EOPNOTSUPP && error != EMLINK) return os_error(error);
  // Without hard links either: look first, so only a race can replace.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return std::make_error_code(std::errc::file_exists);
  fs::rename(from, to, ec);
  return ec;
}

std::error_code copy_file_in_pieces(const fs::path& from, const fs::path& to, bool replace,
                                    const std::function<bool()>& stopping) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int error = errno;
    ::close(in);
    return os_error(error);
  }
  auto temp = util::create_temp_file(to.parent_path(), st.st_mode & 07777);
  if (!temp) {
    ::close(in);
    return os_error(temp.error());
  }
  std::error_code failed = copy_pieces(in, temp->fd, stopping);
  ::close(in);
  if (!failed && ::fchmod(temp->fd, st.st_mode & 07777) != 0) failed = os_error(errno);
  if (::close(temp->fd) != 0 && !failed) failed = os_error(errno);
  if (!failed) {
    if (replace) {
      if (::rename(temp->path.c_str(), to.c_str()) != 0) failed = os_error(errno);
    } else {
      failed = rename_no_replace(temp->path, to);
    }
  }
  if (failed) ::unlink(temp->path.c_str());
  return failed;
}

std::size_t longest_file_name() { return NAME_MAX; }

}  // namespace platform
