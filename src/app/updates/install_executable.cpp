/*
 * Writes a replacement executable to a hidden temporary file in the target's directory, hashing
 * the bytes and keeping the first few as they pass. install then checks those first bytes, syncs
 * the file, reads it back to compare hashes, sets its permissions and renames it over the target.
 * The calls must come in order: open, any number of append, then install. The destructor closes
 * any descriptor still open and unlinks the temporary file unless the rename succeeded.
 */
#include "app/updates/install_executable.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error_text.hpp"

namespace app::updates {
namespace {

constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";

std::string os_error(std::string_view what, int error) {
  return fmt::format("{}: {}", what, util::os_error_text(error));
}

// Loops because write may accept only part of the buffer; a write interrupted by a signal is
// retried.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The prehash of the file as it reads back from the start.
std::expected<Prehash::Digest, int> hash_of_file(int fd) {
  // Seeks back to the start, since after appending the descriptor's offset is at the end of the
  // file.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(errno);
  Prehash hash;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return hash.digest();
    hash.update(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

}  // namespace

ExecutableWriter::~ExecutableWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::string> ExecutableWriter::open() {
  // The temporary name is "." + target name + ".update-XXXXXX" in the same directory, so the later
  // rename stays within one file system; mkostemp fills in the X's.
  std::string pattern =
      (target_.parent_path() / ("." + target_.filename().string() + ".update-XXXXXX"));
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    return std::unexpected(
        os_error(fmt::format("cannot write beside {}", target_.string()), errno));
  }
  // path_ is set only after the file exists, so the destructor never unlinks a file it did not
  // create.
  path_ = pattern;
  return {};
}

std::expected<void, std::string> ExecutableWriter::append(std::string_view data) {
  if (!write_all(fd_, data)) {
    return std::unexpected(os_error(fmt::format("cannot write {}", path_), errno));
  }
  hash_.update(data);
  // head_ collects only up to kElfMagic.size() bytes even across chunks. Chunks of 1 and then 10
  // bytes add 1 byte and then 3.
  if (head_.size() < kElfMagic.size()) {
    head_.append(data.substr(0, kElfMagic.size() - head_.size()));
  }
  return {};
}

std::expected<void, std::string> ExecutableWriter::install() {
  // A package shorter than the magic also fails here, since head_ stays shorter.
  if (head_ != kElfMagic) {
    return std::unexpected(std::string("the package is not an executable for this system"));
  }
  struct stat old {};
  if (::stat(target_.c_str(), &old) != 0) {
    return std::unexpected(os_error(target_.string(), errno));
  }
  // Keep the old file's permissions, but the new file must be runnable by its owner at least.
  const mode_t mode = (old.st_mode & 0777) | S_IRUSR | S_IXUSR;
  if (::fsync(fd_) != 0)
    return std::unexpected(os_error(fmt::format("cannot write {}", path_), errno));
  auto read_back = hash_of_file(fd_);
  if (!read_back) {
    return std::unexpected(os_error(fmt::format("cannot read back {}", path_), read_back.error()));
  }
  // The bytes read from disk must hash to the same digest as the bytes appended.
  if (*read_back != hash())
    return std::unexpected(fmt::format("{} does not read back as written", path_));
  if (::fchmod(fd_, mode) != 0) {
    return std::unexpected(os_error(fmt::format("cannot make {} executable", path_), errno));
  }
  // fd_ is cleared before close, so the destructor never closes the descriptor again, even when
  // close fails.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0)
    return std::unexpected(os_error(fmt::format("cannot write {}", path_), errno));
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    return std::unexpected(os_error(fmt::format("cannot replace {}", target_.string()), errno));
  }
  // Cleared so that the destructor does not unlink the newly installed program.
  path_.clear();
  // Make the rename itself durable; the new program is in place either way.
  if (int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace app::updates
