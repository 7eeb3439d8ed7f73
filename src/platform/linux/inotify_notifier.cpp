#include "platform/linux/inotify_notifier.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace platform {
namespace {

// Close-write rather than every single write: one notification per finished write, not one per
// chunk of a large copy.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB |
                                      IN_ONLYDIR;

std::string os_error_text(int error) {
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

bool is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

class InotifyNotifier final : public ChangeNotifier {
 public:
  InotifyNotifier(int inotify_fd, int wake_fd, ChangeSink sink)
      : fd_(inotify_fd), wake_fd_(wake_fd), sink_(std::move(sink)) {
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyNotifier() override {
    stopping_.store(true);
    wake();
    thread_.join();
    ::close(fd_);
    ::close(wake_fd_);
  }

  std::expected<void, std::string> watch(const fs::path& folder, bool recursive) override {
    std::lock_guard lock(mutex_);
    forget_subtree(folder);  // what is left of an earlier watch of it
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderMask);
    if (wd < 0) return std::unexpected(os_error_text(errno));
    folders_[wd] = Folder{folder, recursive, true, identity(folder)};
    if (recursive) {
      auto failures = add_subfolders(folder);
      for (auto& f : failures) pending_errors_.push_back(std::move(f));
      if (!failures.empty()) wake();
    }
    return {};
  }

  bool watching(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    for (const auto& [wd, watched] : folders_) {
      if (watched.root && watched.path == folder) {
        return watched.identity && watched.identity == identity(folder);
      }
    }
    return false;
  }

 private:
  // The folder itself: a watch follows it, not its path, so a folder mounted over it or put in
  // its place is not the one watched.
  using Identity = std::pair<dev_t, ino_t>;

  struct Folder {
    fs::path path;
    bool recursive = false;
    bool root = false;                   // a folder given to watch(), not one found below it
    std::optional<Identity> identity{};  // of a root
  };

  static std::optional<Identity> identity(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
  }

  // Watches every folder below `root`; answers the texts of the watches that failed. Folders that
  // vanish meanwhile are no failure. Symbolic links are not followed, so a link cannot loop.
  std::vector<std::string> add_subfolders(const fs::path& root) {
    std::vector<std::string> failures;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      if (auto failure = add_folder(it->path())) failures.push_back(std::move(*failure));
    }
    return failures;
  }

  std::optional<std::string> add_folder(const fs::path& path) {
    auto added = add_folder_watch(path);
    if (!added) return std::move(added.error());
    return std::nullopt;
  }

  // Answers whether the folder's watch is new here (false: it was watched under this path
  // already, or it has gone), or the failure's text.
  std::expected<bool, std::string> add_folder_watch(const fs::path& path) {
    int wd = ::inotify_add_watch(fd_, path.c_str(), kFolderMask | IN_DONT_FOLLOW);
    if (wd >= 0) {
      auto [it, inserted] = folders_.try_emplace(wd, Folder{path, true, false});
      if (!inserted && it->second.path == path) return false;
      it->second = Folder{path, true, false};
      return true;
    }
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return false;
    return std::unexpected("Failed to watch " + path.string() + ": " + os_error_text(error));
  }

  // A folder made inside the tree may be filled before its watch is in place (tar, mkdir -p and a
  // copy are quicker than the watch), and its entries then had no notification. So its watch goes
  // in first and it is listed after: every file is listed, notified, or both (the claim drops the
  // second). Its subfolders are new folders in turn. A folder already listed is not listed again.
  void add_created_folder(const fs::path& folder, std::vector<ChangeResult>& results) {
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
      fs::path path = std::move(pending.back());
      pending.pop_back();
      auto added = add_folder_watch(path);
      if (!added) results.emplace_back(NotifierError{std::move(added.error())});
      if (path != folder) results.emplace_back(ChangeEvent{ChangeKind::Create, {path}});
      if (!added || !*added) continue;

      std::vector<fs::path> subfolders;
      std::error_code ec;
      fs::directory_iterator it(path, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        if (fs::is_directory(status)) {
          subfolders.push_back(it->path());
        } else if (fs::is_regular_file(it->path(), type_ec)) {
          results.emplace_back(ChangeEvent{ChangeKind::Create, {it->path()}});
        }
      }
      // Depth first, in the order of the listing.
      pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
  }

  void forget_subtree(const fs::path& path) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (is_within(it->second.path, path)) {
        ::inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }

  void deliver(std::vector<ChangeResult>& results) {
    for (auto& r : results) sink_(std::move(r));
    results.clear();
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<ChangeResult> results;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        for (auto& e : pending_errors_) results.emplace_back(NotifierError{std::move(e)});
        pending_errors_.clear();
      }
      deliver(results);

      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        sink_(NotifierError{"inotify poll failed: " + os_error_text(errno)});
        return;
      }
      if (fds[1].revents) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
        if (stopping_.load()) return;
        continue;
      }
      ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        sink_(NotifierError{"inotify read failed: " + os_error_text(errno)});
        return;
      }
      {
        std::lock_guard lock(mutex_);
        for (ssize_t offset = 0; offset < length;) {
          auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          handle(*event, results);
        }
      }
      deliver(results);
    }
  }

  // Turns one kernel event into results; runs under the mutex.
  void handle(const inotify_event& event, std::vector<ChangeResult>& results) {
    if (event.mask & IN_Q_OVERFLOW) {
      results.emplace_back(
          NotifierError{"inotify event queue overflowed: changes may have been missed"});
      return;
    }
    auto found = folders_.find(event.wd);
    if (found == folders_.end()) return;
    if (event.mask & IN_IGNORED) {
      folders_.erase(found);
      return;
    }
    const Folder folder = found->second;
    const bool is_dir = event.mask & IN_ISDIR;
    fs::path path = folder.path;
    if (event.len > 0) path /= event.name;

    ChangeKind kind = ChangeKind::Other;
    if (event.mask & IN_CREATE) {
      kind = ChangeKind::Create;
    } else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB)) {
      kind = ChangeKind::Modify;
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) {
      kind = ChangeKind::Remove;
    }

    const bool created_folder =
        folder.recursive && is_dir && event.len > 0 && (event.mask & IN_CREATE);
    if (folder.recursive && is_dir && event.len > 0) {
      if (event.mask & IN_MOVED_TO) {
        // A folder moved in holds folders of its own: they are watched. Its files came without a
        // notification of their own and are left to the next scan.
        if (auto failure = add_folder(path)) results.emplace_back(NotifierError{*failure});
        for (auto& f : add_subfolders(path)) results.emplace_back(NotifierError{std::move(f)});
      } else if (event.mask & IN_MOVED_FROM) {
        forget_subtree(path);
      }
    }
    results.emplace_back(ChangeEvent{kind, {path}});
    if (created_folder) add_created_folder(path, results);

    if (folder.root && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
      // Nothing at the watched path is seen any more (a moved folder's watch would report
      // changes under its old name), so the whole tree's watches go.
      results.emplace_back(NotifierError{"Lost the watch of " + folder.path.string() +
                                         ": the folder was removed or moved away"});
      forget_subtree(folder.path);
    }
  }

  int fd_;
  int wake_fd_;  // an eventfd: stop, or errors of watch() waiting to be delivered
  std::atomic<bool> stopping_{false};
  ChangeSink sink_;
  std::mutex mutex_;
  std::map<int, Folder> folders_;
  std::vector<std::string> pending_errors_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<ChangeNotifier>, std::string> make_inotify_notifier(ChangeSink sink) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(os_error_text(error));
  }
  return std::make_unique<InotifyNotifier>(fd, wake_fd, std::move(sink));
}

std::expected<std::unique_ptr<ChangeNotifier>, std::string> make_change_notifier(ChangeSink sink) {
  return make_inotify_notifier(std::move(sink));
}

}  // namespace platform
