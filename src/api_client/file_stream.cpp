/*
 * Owns a read-only descriptor opened close-on-exec and reads it with pread, so reads at any offset
 * share no file position.
 */
#include "api_client/file_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error_text.hpp"

namespace api_client {

std::expected<std::shared_ptr<FileStream>, std::string> FileStream::open(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(util::os_error_text(errno));
  }
  return std::shared_ptr<FileStream>(new FileStream(fd));
}

FileStream::~FileStream() { ::close(fd_); }

long FileStream::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  for (;;) {
    ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    // Interrupted reads are retried; any other error returns -1 with errno left as pread set it.
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

}  // namespace api_client
