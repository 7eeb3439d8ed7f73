#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>

#include "util/os_error_text.hpp"

namespace fs = std::filesystem;

namespace util {

namespace {

std::atomic<unsigned> temp_counter{0};
constexpr int kTempNameAttempts = 10000;
constexpr std::string_view kTempPrefix = ".tavrelund-", kTempSuffix = ".part";

std::expected<void, std::string> write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::expected<TempFile, int> create_temp_file(const fs::path& folder, unsigned mode) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    auto name = std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                std::to_string(temp_counter.fetch_add(1)) + std::string(kTempSuffix);
    fs::path path = folder.empty() ? fs::path(name) : folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd >= 0) return TempFile{fd, std::move(path)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::optional<long> temp_file_owner(std::string_view name) {
  if (name.size() < kTempPrefix.size() + kTempSuffix.size() || !name.starts_with(kTempPrefix) ||
      !name.ends_with(kTempSuffix)) {
    return std::nullopt;
  }
  name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 18 &&
           part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  auto pid = name.substr(0, dash);
  if (!digits(pid) || !digits(name.substr(dash + 1))) return std::nullopt;
  long value = 0;
  std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (value <= 0) return std::nullopt;
  return value;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    auto resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec));
  }

  struct stat old {};
  bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  auto created = create_temp_file(target.parent_path());
  if (!created) return std::unexpected(os_error_text(created.error()));
  const int fd = created->fd;
  const fs::path& temp = created->path;

  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  };
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
  if (auto written = write_all(fd, content); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return written;
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  }
  return {};
}

}  // namespace util
