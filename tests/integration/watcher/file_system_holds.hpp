#pragma once
// Real ways to make the file system refuse or stall, for the tests that need a folder whose files
// cannot be removed or written (tests run as root, whom permission bits do not stop), a volume
// that is nearly full or a copy that is slow.

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace watchertest {

// Makes the entries of an existing folder unremovable for the life of the value: the folder is
// marked immutable or, where the file system cannot, a read-only bind mount of a twin folder is
// put over it. Its files can still be written through writable().
class UnremovableFolder {
 public:
  explicit UnremovableFolder(const std::filesystem::path& folder) : folder_(folder) {
    if (set_immutable(true)) {
      kind_ = Kind::Immutable;
      writable_ = folder_;
      return;
    }
    writable_ = folder_.string() + ".store";
    std::filesystem::rename(folder_, writable_);
    std::filesystem::create_directory(folder_);
    if (::mount(writable_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
          0) {
        kind_ = Kind::ReadOnlyMount;
        return;
      }
      ::umount2(folder_.c_str(), MNT_DETACH);
    }
    std::filesystem::remove(folder_);
    std::filesystem::rename(writable_, folder_);
    writable_ = folder_;
  }
  ~UnremovableFolder() {
    if (kind_ == Kind::Immutable) set_immutable(false);
    if (kind_ == Kind::ReadOnlyMount) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  UnremovableFolder(const UnremovableFolder&) = delete;
  UnremovableFolder& operator=(const UnremovableFolder&) = delete;

  bool ok() const { return kind_ != Kind::None; }
  const std::filesystem::path& writable() const { return writable_; }

 private:
  enum class Kind { None, Immutable, ReadOnlyMount };

  bool set_immutable(bool on) {
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  std::filesystem::path writable_;
  Kind kind_ = Kind::None;
};

// Lets permission bits stop root as they stop a user: takes the rights to pass over them from
// the calling thread for the life of the value, and so from the threads it starts meanwhile (a
// runtime made then), as capabilities are per thread. For a user it changes nothing. ok() tells
// whether a folder of mode 555 refuses a new file now.
class BitsHold {
 public:
  BitsHold() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      dropped[cap / 32].effective &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header_, dropped) != 0) return;
    dropped_ = true;
    ok_ = refused_in_read_only_folder();
  }
  ~BitsHold() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  BitsHold(const BitsHold&) = delete;
  BitsHold& operator=(const BitsHold&) = delete;

  bool ok() const { return ok_; }

 private:
  static bool refused_in_read_only_folder() {
    char name[] = "/tmp/tavrelund-bits-XXXXXX";
    if (!::mkdtemp(name)) return false;
    const std::filesystem::path folder = name;
    ::chmod(name, 0555);
    const bool refused = ::creat((folder / "probe").c_str(), 0644) < 0 && errno == EACCES;
    ::chmod(name, 0755);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return refused;
  }

  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
  bool ok_ = false;
};

// Sets the mode of folders for the life of the value, or until restore(); they are 0755 after.
class FolderModes {
 public:
  FolderModes(std::vector<std::filesystem::path> folders, mode_t mode)
      : folders_(std::move(folders)) {
    for (const auto& f : folders_) ::chmod(f.c_str(), mode);
  }
  ~FolderModes() { restore(); }
  FolderModes(const FolderModes&) = delete;
  FolderModes& operator=(const FolderModes&) = delete;

  void restore() {
    for (const auto& f : folders_) ::chmod(f.c_str(), 0755);
  }

 private:
  std::vector<std::filesystem::path> folders_;
};

// A small file system (a tmpfs of `bytes`) mounted over a folder for the life of the value, as a
// nearly full volume. Needs the rights of root; ok() tells whether it is in place.
class SmallVolume {
 public:
  SmallVolume(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    ok_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, size(bytes).c_str()) == 0;
  }
  ~SmallVolume() {
    if (ok_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool ok() const { return ok_; }
  // Gives it a new size, keeping what it holds.
  bool resize(std::size_t bytes) {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, size(bytes).c_str()) == 0;
  }

 private:
  static std::string size(std::size_t bytes) { return "size=" + std::to_string(bytes); }

  std::filesystem::path folder_;
  bool ok_ = false;
};

// Holds every opening of a file in a folder until released, as a stalled disk would hold a copy
// that reads it. Needs the rights of root; ok() tells whether the hold is in place.
class HeldOpens {
 public:
  // Opens made by the thread `passed` (a thread id; 0: none) go through at once, such as the
  // look for writers of a claim made on the test's own thread.
  explicit HeldOpens(const std::filesystem::path& folder, pid_t passed = 0) : passed_(passed) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | (passed ? FAN_REPORT_TID : 0),
                          O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) return;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0 || ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD,
                                     AT_FDCWD, folder.c_str()) != 0) {
      if (wake_ >= 0) ::close(wake_);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    reader_ = std::thread([this] { run(); });
  }
  ~HeldOpens() {
    if (fd_ < 0) return;
    release();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    reader_.join();
    ::close(fd_);  // lets through whatever is still held
    ::close(wake_);
  }
  HeldOpens(const HeldOpens&) = delete;
  HeldOpens& operator=(const HeldOpens&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Waits until `n` openings are held at once.
  bool wait_held(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_.size() >= n; });
  }

  // Lets every held opening go on, and every later one at once.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    for (int event_fd : held_) allow(event_fd);
    held_.clear();
  }

 private:
  void allow(int event_fd) {
    fanotify_response response{};
    response.fd = event_fd;
    response.response = FAN_ALLOW;
    [[maybe_unused]] auto written = ::write(fd_, &response, sizeof response);
    ::close(event_fd);
  }

  void run() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t length = ::read(fd_, buffer, sizeof buffer);
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; length > 0 && FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
        if (event->fd < 0) continue;
        if (released_ || (passed_ && event->pid == passed_)) {
          allow(event->fd);
        } else {
          held_.push_back(event->fd);
        }
      }
      changed_.notify_all();
    }
  }

  pid_t passed_ = 0;
  int fd_ = -1;
  int wake_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> held_;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace watchertest
