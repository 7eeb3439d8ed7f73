/*
 * File helpers on POSIX calls: unique temporary files, whole-file reads that refuse non-regular
 * files, owner-only folder creation, and replacing a file through a temporary beside it.
 * prepare_replacement makes the temporary with create_temp_file, fills and syncs it with
 * write_all, and returns a PendingReplacement that owns it. commit renames it over the target, and
 * destroying an uncommitted one unlinks it. temp_file_owner parses the process id back out of a
 * name in create_temp_file's form.
 */
#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "util/os_error_text.hpp"

namespace fs = std::filesystem;

namespace util {

namespace {

// Atomic so threads of one process never draw the same number; the pid in the name separates
// processes.
std::atomic<unsigned> temp_counter{0};
constexpr int kTempNameAttempts = 10000;
constexpr std::string_view kTempPrefix = ".tavrelund-", kTempSuffix = ".part";
constexpr std::string_view kNotARegularFile = "Not a regular file";

// Loops because write may take fewer bytes than asked; a failing fsync counts as a failed write.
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
    // O_EXCL fails on any existing name and O_NOFOLLOW on a symlink; EEXIST moves on to the next
    // counter value, any other error ends the search.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd >= 0) return TempFile{fd, std::move(path)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  // Every one of the attempts met a name already taken.
  return std::unexpected(EEXIST);
}

// ".tavrelund-4242-7.part" gives 4242; ".tavrelund-4242.part" has no dash and gives nothing.
std::optional<long> temp_file_owner(std::string_view name) {
  if (name.size() < kTempPrefix.size() + kTempSuffix.size() || !name.starts_with(kTempPrefix) ||
      !name.ends_with(kTempSuffix)) {
    return std::nullopt;
  }
  name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view part) {
    // At most 18 digits keeps the value below 10^18, within a 64-bit long.
    return !part.empty() && part.size() <= 18 &&
           part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  auto pid = name.substr(0, dash);
  if (!digits(pid) || !digits(name.substr(dash + 1))) return std::nullopt;
  long value = 0;
  std::from_chars(pid.data(), pid.data() + pid.size(), value);
  // A pid part of all zeros, as in "0-3", is rejected.
  if (value <= 0) return std::nullopt;
  return value;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; fstat then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(os_error_text(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
    return std::unexpected(std::string(kNotARegularFile));
  }
  std::string out;
  char buf[65536];
  // Reads to end of file, retrying reads a signal cut short.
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

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;  // innermost first
  // Walks up to the first existing ancestor, noting each missing level; an existing non-directory
  // ends it with ENOTDIR's text.
  for (fs::path p = folder; !p.empty();) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(os_error_text(errno));
    missing.push_back(p);
    fs::path parent = p.parent_path();
    // The parent of a root is the root itself, which ends the walk there.
    if (parent == p) break;
    p = std::move(parent);
  }
  // Made outermost first, since mkdir needs its parent to exist.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: left as it is
      return std::unexpected(os_error_text(errno));
    }
    // the umask may have taken the owner's own bits too
    if (::chmod(it->c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  }
  return {};
}

std::expected<std::optional<unsigned>, std::string> close_open_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error_text(errno));
  }
  // Changes a folder only when it is a directory of the effective user that group or others may
  // write. Returns its former bits: 0775 comes back as 0775 after the chmod to 0700. Nothing comes
  // back when it is missing or left alone.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return std::nullopt;
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  return static_cast<unsigned>(st.st_mode & 07777);
}

// The source forgets its temporary so only one destructor unlinks it.
PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)) {
  other.temp_.clear();
}

PendingReplacement::~PendingReplacement() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::expected<void, std::string> PendingReplacement::commit() {
  // On failure the temporary is unlinked and cleared so the destructor does not unlink it again.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    int error = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    return std::unexpected(os_error_text(error));
  }
  temp_.clear();
  return {};
}

std::expected<PendingReplacement, std::string> prepare_replacement(const fs::path& path,
                                                                   std::string_view content,
                                                                   FileAccess access) {
  const bool owner_only = access == FileAccess::owner_only;
  std::error_code ec;
  fs::path target = path;
  // A symlinked path is resolved so the rename replaces the file it points to; when resolving
  // fails the link itself is replaced.
  if (fs::is_symlink(path, ec)) {
    auto resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  if (target.has_parent_path()) {
    if (owner_only) {
      if (auto made = create_private_folders(target.parent_path()); !made) {
        return std::unexpected(made.error());
      }
    } else {
      fs::create_directories(target.parent_path(), ec);
      if (ec) return std::unexpected(os_error_text(ec));
    }
  }

  struct stat old {};
  // Only a regular file already there hands its permission bits on.
  bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  // Beside the target, so the rename stays within one file system.
  auto created = create_temp_file(target.parent_path(), owner_only ? 0600 : 0666);
  if (!created) return std::unexpected(os_error_text(created.error()));
  const int fd = created->fd;
  // From here on the temporary file goes with `pending` unless it is committed.
  PendingReplacement pending(target, created->path);

  // Closes the descriptor; on return `pending` goes out of scope and unlinks the temporary.
  auto fail = [&](int error) -> std::expected<PendingReplacement, std::string> {
    ::close(fd);
    return std::unexpected(os_error_text(error));
  };
  // fchmod, not the umask, decides the bits
  if (owner_only && ::fchmod(fd, 0600) != 0) return fail(errno);
  // With shared access a new file keeps 0666 less the umask, while a replaced file takes the old
  // bits, such as 0644.
  if (!owner_only && replacing && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
  if (auto written = write_all(fd, content); !written) {
    ::close(fd);
    return std::unexpected(written.error());
  }
  // close may report a deferred write error; failing here also drops the temporary.
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return pending;
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view content,
                                              FileAccess access) {
  // Prepared first, then renamed, so any failure before the rename leaves the target as it was.
  auto pending = prepare_replacement(path, content, access);
  if (!pending) return std::unexpected(pending.error());
  return pending->commit();
}

}  // namespace util
