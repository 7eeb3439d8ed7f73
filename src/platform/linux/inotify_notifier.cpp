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
#include <set>
#include <thread>
#include <utility>

#include "platform/folder_paths.hpp"
#include "platform/linux/inotify_limits.hpp"
#include "util/os_error_text.hpp"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Close-write rather than every single write: one notification per finished write, not one per
// chunk of a large copy.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB |
                                      IN_ONLYDIR;

using util::os_error_text;

// A folder below a walk's start, not a link to one: links are not followed, so none can loop.
bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// The folders a walk meets after where it stands.
std::size_t count_rest(fs::recursive_directory_iterator& it, std::error_code& ec) {
  std::size_t count = 0;
  for (it.increment(ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (is_folder(*it)) ++count;
  }
  return count;
}

// `top` and every folder below it.
std::size_t count_folders(const fs::path& top) {
  std::error_code ec;
  fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
  if (ec || it == fs::recursive_directory_iterator()) return 1;
  return 1 + is_folder(*it) + count_rest(it, ec);
}

std::atomic<std::size_t> live_notifiers{0};

// A folder as the notifier compares it, so that "/a/in/", "/a/./in" and "/a/in" are one folder.
// What is reported keeps the spelling that watch() was given.
fs::path comparable(const fs::path& folder) { return comparable_folder(folder); }

// Of two comparable paths.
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
    ++live_notifiers;
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyNotifier() override {
    stopping_.store(true);
    wake();
    thread_.join();
    ::close(fd_);
    ::close(wake_fd_);
    --live_notifiers;
  }

  std::expected<void, std::string> watch(const fs::path& folder, bool recursive) override {
    std::lock_guard lock(mutex_);
    forget_subtree(comparable(folder));  // what is left of an earlier watch of it
    int wd = add_watch(folder, kFolderMask);
    if (wd < 0) {
      int error = errno;
      if (error == ENOSPC) return std::unexpected(folder_watch_table_full_text());
      return std::unexpected(os_error_text(error));
    }
    folders_[wd] = Folder{folder, folder, recursive, true, identity(folder)};
    told_table_full_ = false;  // a tree watched anew is told about anew
    if (recursive) {
      const std::size_t before = pending_errors_.size();
      add_tree(folder, folder, false, pending_errors_);
      if (pending_errors_.size() > before) wake();
    }
    return {};
  }

  bool watching(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    const fs::path key = comparable(folder);
    for (const auto& [wd, watched] : folders_) {
      if (watched.top && watched.key == key) {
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
    fs::path path;  // as reported: the folder given to watch() as given, or a path below it
    fs::path tree;  // the folder given to watch() that this one is in or is, as given
    bool recursive = false;
    bool top = false;                    // given to watch() itself
    std::optional<Identity> identity{};  // of a folder given to watch()
    fs::path key = comparable(path);
  };

  static std::optional<Identity> identity(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
  }

  // Known: watched under this path already, or gone. TableFull: the system's watch table is.
  enum class Added { New, Known, TableFull };

  int add_watch(const fs::path& path, std::uint32_t mask) {
    const std::size_t test_limit = inotify_test_limits().watches.load();
    if (test_limit > 0 && folders_.size() >= test_limit) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd_, path.c_str(), mask);
  }

  // Answers whether the folder's watch is new here, or the failure's text.
  std::expected<Added, std::string> add_folder_watch(const fs::path& path, const fs::path& tree) {
    int wd = add_watch(path, kFolderMask | IN_DONT_FOLLOW);
    if (wd >= 0) {
      Folder added{path, tree, true};
      auto [it, inserted] = folders_.try_emplace(wd, added);
      if (!inserted && it->second.key == added.key) return Added::Known;
      it->second = std::move(added);
      return Added::New;
    }
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Added::Known;
    if (error == ENOSPC) return Added::TableFull;
    return std::unexpected("Failed to watch " + path.string() + ": " + os_error_text(error));
  }

  // A full table is told once per tree, however many of its folders meet it.
  bool first_of_table_full() { return !std::exchange(told_table_full_, true); }

  // Watches `top` (when `with_top`) and every folder below it, adding the texts of the watches
  // that failed to `failures`. Folders that vanish meanwhile are no failure. Once the table is
  // full the rest of the walk is left to the scans.
  void add_tree(const fs::path& top, const fs::path& tree, bool with_top,
                std::vector<std::string>& failures) {
    if (with_top) {
      auto added = add_folder_watch(top, tree);
      if (!added) {
        failures.push_back(std::move(added.error()));
      } else if (*added == Added::TableFull) {
        if (first_of_table_full()) {
          failures.push_back(watch_table_full_text(count_folders(top), tree));
        }
        return;
      }
    }
    // A folder met twice (a bind mount of one above it) is watched once and not walked again.
    std::set<Identity> met;
    if (auto id = identity(top)) met.insert(*id);
    std::error_code ec;
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!is_folder(*it)) continue;
      if (auto id = identity(it->path()); id && !met.insert(*id).second) {
        it.disable_recursion_pending();
        continue;
      }
      auto added = add_folder_watch(it->path(), tree);
      if (!added) {
        failures.push_back(std::move(added.error()));
      } else if (*added == Added::TableFull) {
        if (first_of_table_full()) {
          failures.push_back(watch_table_full_text(1 + count_rest(it, ec), tree));
        }
        return;
      }
    }
  }

  // A folder made inside the tree may be filled before its watch is in place (tar, mkdir -p and a
  // copy are quicker than the watch), and its entries then had no notification. So its watch goes
  // in first and it is listed after: every file is listed, notified, or both (the claim drops the
  // second). Its subfolders are new folders in turn. A folder already listed is not listed again.
  // With the table full, what is left of it goes to the scans.
  void add_created_folder(const fs::path& folder, const fs::path& tree,
                          std::vector<ChangeResult>& results) {
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
      fs::path path = std::move(pending.back());
      pending.pop_back();
      auto added = add_folder_watch(path, tree);
      if (added && *added == Added::TableFull) {
        if (first_of_table_full()) {
          std::size_t left_out = count_folders(path);
          for (const auto& p : pending) left_out += count_folders(p);
          results.emplace_back(NotifierError{watch_table_full_text(left_out, tree)});
        }
        return;
      }
      if (!added) results.emplace_back(NotifierError{std::move(added.error())});
      if (path != folder) results.emplace_back(ChangeEvent{ChangeKind::Create, {path}});
      if (!added || *added != Added::New) continue;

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

  // Every watch at or below `key`, a comparable path.
  void forget_subtree(const fs::path& key) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (is_within(it->second.key, key)) {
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
        std::vector<std::string> failures;
        add_tree(path, folder.tree, true, failures);
        for (auto& f : failures) results.emplace_back(NotifierError{std::move(f)});
      } else if (event.mask & IN_MOVED_FROM) {
        forget_subtree(comparable(path));
      }
    }
    results.emplace_back(ChangeEvent{kind, {path}});
    if (created_folder) add_created_folder(path, folder.tree, results);

    if (folder.top && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
      // Nothing at the watched path is seen any more (a moved folder's watch would report
      // changes under its old name), so the whole tree's watches go.
      results.emplace_back(NotifierError{"Lost the watch of " + folder.path.string() +
                                         ": the folder was removed or moved away"});
      forget_subtree(folder.key);
    }
  }

  int fd_;
  int wake_fd_;  // an eventfd: stop, or errors of watch() waiting to be delivered
  std::atomic<bool> stopping_{false};
  ChangeSink sink_;
  std::mutex mutex_;
  std::map<int, Folder> folders_;
  std::vector<std::string> pending_errors_;
  bool told_table_full_ = false;
  std::thread thread_;
};

// EMFILE is the user's limit on notifiers, or this process's on open files, which the message of
// the error then names: a descriptor that can still be opened tells them apart.
std::string init_failure_text(int error) {
  if (error != EMFILE) return os_error_text(error);
  int probe = ::eventfd(0, EFD_CLOEXEC);
  if (probe < 0) return os_error_text(error);
  ::close(probe);
  return notifier_limit_text();
}

int open_inotify() {
  const std::size_t test_limit = inotify_test_limits().instances.load();
  if (test_limit > 0 && live_notifiers.load() >= test_limit) {
    errno = EMFILE;
    return -1;
  }
  return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

}  // namespace

std::expected<std::unique_ptr<ChangeNotifier>, std::string> make_inotify_notifier(ChangeSink sink) {
  int fd = open_inotify();
  if (fd < 0) return std::unexpected(init_failure_text(errno));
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
