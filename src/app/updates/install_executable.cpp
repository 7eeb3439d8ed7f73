#include "app/updates/install_executable.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/text_forms.hpp"

namespace app::updates {
namespace {

std::string os_error(std::string_view what, int error) {
  return fmt::format("{}: {}", what, util::os_error_text(error));
}

class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool create(const std::filesystem::path& beside) {
    std::string pattern =
        (beside.parent_path() / ("." + beside.filename().string() + ".update-XXXXXX"));
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = pattern;
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void keep() { path_.clear(); }  // renamed into place

 private:
  int fd_ = -1;
  std::string path_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool content_equals(int fd, std::string_view expected) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  char buffer[65536];
  std::size_t offset = 0;
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return offset == expected.size();
    if (offset + static_cast<std::size_t>(n) > expected.size() ||
        std::memcmp(buffer, expected.data() + offset, static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    offset += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::expected<void, std::string> install_executable(const std::filesystem::path& target,
                                                    std::string_view content) {
  if (content.size() < 4 || content.substr(0, 4) !=
                                "\x7f"
                                "ELF") {
    return std::unexpected(std::string("the package is not an executable for this system"));
  }
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::unexpected(os_error(target.string(), errno));
  // Keep the old file's permissions, but the new file must be runnable by its owner at least.
  const mode_t mode = (old.st_mode & 0777) | S_IRUSR | S_IXUSR;

  TempFile temp;
  if (!temp.create(target)) {
    return std::unexpected(os_error(fmt::format("cannot write beside {}", target.string()), errno));
  }
  if (!write_all(temp.fd(), content) || ::fsync(temp.fd()) != 0) {
    return std::unexpected(os_error(fmt::format("cannot write {}", temp.path()), errno));
  }
  if (!content_equals(temp.fd(), content)) {
    return std::unexpected(fmt::format("{} does not read back as written", temp.path()));
  }
  if (::fchmod(temp.fd(), mode) != 0) {
    return std::unexpected(os_error(fmt::format("cannot make {} executable", temp.path()), errno));
  }
  if (!temp.close())
    return std::unexpected(os_error(fmt::format("cannot write {}", temp.path()), errno));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    return std::unexpected(os_error(fmt::format("cannot replace {}", target.string()), errno));
  }
  temp.keep();
  // Make the rename itself durable; the new program is in place either way.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace app::updates
