#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/folders.hpp"
#include "util/file_io.hpp"
#include "util/json_write.hpp"
#include "util/os_error_text.hpp"
#include "util/timing.hpp"

namespace shell {

namespace fs = std::filesystem;

// Shared by the guard and the claims it hands out, which may outlive it.
struct InstanceGuard::Gate {
  // open: offered, the launcher waits; queued: the launcher was told the program takes it later.
  enum class State { open, queued, taken, refused };
  std::mutex mutex;
  std::condition_variable changed;
  bool refusing = false;
  int queued = 0;  // launches answered as queued that the program has not claimed yet
};

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

// What a launch that ends without being handed over tells the user.
std::string unanswered_text(const fs::path& folder) {
  return "Tavrelund Connect already runs for the configuration folder \"" + folder.string() +
         "\" but did not answer this launch; no second instance is started";
}
std::string unreachable_text(const fs::path& folder) {
  return "Tavrelund Connect already runs for the configuration folder \"" + folder.string() +
         "\" but cannot be handed this launch; no second instance is started";
}
constexpr const char* kStillQuittingText =
    "Tavrelund Connect is still quitting; no second instance is started";

std::unexpected<GuardFailure> failure(GuardFailure::Kind kind, std::string text) {
  return std::unexpected(GuardFailure{kind, std::move(text)});
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.empty() || text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void set_timeout(int fd, int option, std::chrono::milliseconds wait) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The one-byte answers of the running instance.
constexpr char kTaken = '+';    // the program has the launch
constexpr char kQueued = '=';   // the program is busy; it takes the launch when it gets to it
constexpr char kRefused = '-';  // the program is quitting

enum class HandOver {
  taken,       // taken or queued: the launch is the running program's
  quitting,    // refused: the program is quitting
  dropped,     // the connection went without an answer: the launch was not taken
  unanswered,  // no answer in time: the running program may still take it, so it is not resent
  nobody,      // nobody listens
  stranger,    // the listener is a process of another user: it is told nothing
};

// Connects with the reply wait as the limit, so that a full backlog does not hold the launch.
// -1 when nobody listens; `unanswered` is set when somebody holds the socket but cannot take us.
int connect_to(const sockaddr_un& addr, bool& unanswered) {
  unanswered = false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  set_timeout(fd, SO_SNDTIMEO, util::timing().instance_reply_wait);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    unanswered = errno == EAGAIN || errno == ETIMEDOUT;
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the process that listens on the connected socket is one of our own user.
bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Connects and sends the launch; tells what became of it.
HandOver hand_over(const sockaddr_un& addr, const SecondLaunch& launch) {
  bool unanswered = false;
  int fd = connect_to(addr, unanswered);
  if (fd < 0) return unanswered ? HandOver::unanswered : HandOver::nobody;
  if (!peer_is_own_user(fd)) {
    close(fd);
    return HandOver::stranger;
  }
  nlohmann::json msg = {{"args", launch.args}, {"cwd", launch.cwd}};
  auto text = util::json::compact(msg);
  std::size_t sent = 0;
  while (sent < text.size()) {
    auto n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const bool late = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      close(fd);
      return late ? HandOver::unanswered : HandOver::dropped;
    }
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // The instance answers once its program has claimed the launch, once it has queued it, or
  // when it refuses it. Once it is sent, the launch may be taken even when no answer comes, so
  // the launcher must not send it again; a connection closed without an answer took nothing.
  set_timeout(fd, SO_RCVTIMEO, util::timing().instance_reply_wait);
  char reply = 0;
  ssize_t n;
  do {
    n = recv(fd, &reply, 1, 0);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  close(fd);
  if (n < 0) return err == EAGAIN || err == EWOULDBLOCK ? HandOver::unanswered : HandOver::dropped;
  if (n == 0) return HandOver::dropped;
  if (reply == kTaken || reply == kQueued) return HandOver::taken;
  return reply == kRefused ? HandOver::quitting : HandOver::dropped;
}

// The content of the lock file is the record of the first instance: the path of its socket and a
// line end, or the line end alone when it has no socket. Nothing while the record is not complete
// (being written, or cleared by a program that let go).
std::optional<std::string> read_record(int fd) {
  char buf[sizeof(sockaddr_un::sun_path) + 2];
  ssize_t n;
  do {
    n = pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || buf[n - 1] != '\n') return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n - 1));
}

std::expected<void, std::string> write_record(int fd, const std::string& socket) {
  const auto text = socket + "\n";
  if (ftruncate(fd, 0) != 0) return std::unexpected(util::os_error_text(errno));
  if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return std::unexpected(util::os_error_text(errno));
  }
  return {};
}

// The lock file of a configuration folder, opened without waiting on whatever is in its place.
class LockFile {
 public:
  static std::expected<LockFile, std::string> open_in(const fs::path& folder) {
    const auto path = instance_lock_path(folder);
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    LockFile file;
    file.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    // A folder we cannot write to still lets us lock a lock file that is there.
    if (file.fd_ < 0 && (errno == EACCES || errno == EROFS)) {
      file.fd_ = ::open(path.c_str(), O_RDONLY | kFlags);
    }
    if (file.fd_ < 0) return std::unexpected(util::os_error_text(errno));
    struct stat st {};
    if (fstat(file.fd_, &st) != 0) return std::unexpected(util::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(path.string() + " is not a regular file");
    return file;
  }
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~LockFile() {
    if (fd_ >= 0) close(fd_);
  }

  // True when this process holds the lock now; never waits.
  std::expected<bool, std::string> try_lock() {
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return std::unexpected(util::os_error_text(errno));
    }
    return true;
  }

  const int& fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  LockFile() = default;
  int fd_ = -1;
};

// The configuration folder itself, locked by the first instance beside its lock file: a launch
// that cannot use the lock file (something else in its place, one it may not open) still meets
// the program that runs for the folder. -1 when the folder cannot be opened.
int open_folder(const fs::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether this process holds the folder's lock now, never waiting; nothing when the folder gives
// no lock (it could not be opened, or its file system has none).
std::optional<bool> try_lock_folder(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return std::nullopt;
  }
  return true;
}

// A socket of our own at `path`, listening; the path is ours while we hold the lock, so a file
// there is left by a program that died.
std::expected<int, std::string> listen_at(const fs::path& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return std::unexpected("socket path too long: " + path.string());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  unlink(path.c_str());
  mode_t old_mask = umask(0077);  // owner-only from the moment the socket file exists
  int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  umask(old_mask);
  if (rc == 0) {
    chmod(path.c_str(), 0600);
    rc = listen(fd, 16);
    err = errno;
    if (rc != 0) unlink(path.c_str());
  }
  if (rc != 0) {
    close(fd);
    return std::unexpected(util::os_error_text(err));
  }
  return fd;
}

// The places the socket may take, best first. In the runtime folder, which programs of several
// configuration folders share, its name is that of the configuration folder's inode.
std::vector<fs::path> socket_candidates(const InstancePlaces& places) {
  std::vector<fs::path> candidates;
  struct stat st {};
  if (places.runtime_folder && stat(places.config_folder.c_str(), &st) == 0) {
    candidates.push_back(*places.runtime_folder /
                         fmt::format("com.tavrelund.connect-{:x}-{:x}.sock",
                                     static_cast<std::uint64_t>(st.st_dev),
                                     static_cast<std::uint64_t>(st.st_ino)));
  }
  candidates.push_back(places.config_folder / "instance.sock");
  return candidates;
}

}  // namespace

std::optional<InstancePlaces> instance_places() {
  auto folder = platform::app_data_folder();
  if (!folder) return std::nullopt;
  return InstancePlaces{*folder, platform::private_runtime_folder()};
}

fs::path instance_lock_path(const fs::path& config_folder) {
  return config_folder / "instance.lock";
}

std::expected<std::unique_ptr<InstanceGuard>, GuardFailure> InstanceGuard::acquire(
    const InstancePlaces& places, const SecondLaunch& launch, Handler handler) {
  using Kind = GuardFailure::Kind;
  const auto& folder = places.config_folder;
  if (auto made = util::create_private_folders(folder); !made) {
    return failure(Kind::unavailable, folder.string() + ": " + made.error());
  }
  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  guard->folder_fd_ = open_folder(folder);  // -1 when it cannot be read: the lock file guards
  auto lock = LockFile::open_in(folder);
  if (!lock) {
    // No lock file to hold or read: the folder's own lock guards, and no launch can be handed
    // over, since none can learn where this program would listen.
    auto held = try_lock_folder(guard->folder_fd_);
    if (!held) return failure(Kind::unavailable, lock.error());  // no lock at all
    if (!*held) return failure(Kind::unreachable, unreachable_text(folder));
    guard->no_hand_over_ = lock.error();
    return guard;
  }
  const auto started = std::chrono::steady_clock::now();
  bool quitting = false;  // the holder said it quits: wait for it as long as a quit may take
  HandOver last = HandOver::nobody;
  for (;;) {
    auto held = lock->try_lock();
    if (!held) return failure(Kind::unavailable, held.error());
    if (*held) {
      // A program that found no usable lock file may hold the folder: it runs for it.
      auto folder_held = try_lock_folder(guard->folder_fd_);
      if (folder_held == false) return failure(Kind::unreachable, unreachable_text(folder));
      guard->lock_fd_ = lock->release();
      guard->handler_ = std::move(handler);
      guard->listen_for_launches(places);
      return guard;
    }
    // The lock's holder runs for this folder: it is handed the launch, or the launch ends.
    if (auto record = read_record(lock->fd())) {
      sockaddr_un addr;
      if (!fill_address(*record, addr)) return failure(Kind::unreachable, unreachable_text(folder));
      last = hand_over(addr, launch);
      if (last == HandOver::taken) {
        guard->close_folder();  // handed over
        return guard;
      }
      if (last == HandOver::unanswered) return failure(Kind::unanswered, unanswered_text(folder));
      if (last == HandOver::stranger) return failure(Kind::unreachable, unreachable_text(folder));
      quitting = quitting || last == HandOver::quitting;
    }
    // Not recorded yet, left by a program that died, or its program is quitting: once it lets go
    // of the lock, this launch takes it.
    const auto limit =
        quitting ? util::timing().instance_quit_wait : util::timing().instance_reply_wait;
    if (std::chrono::steady_clock::now() - started >= limit) {
      if (quitting) return failure(Kind::still_quitting, kStillQuittingText);
      if (last == HandOver::dropped) return failure(Kind::unanswered, unanswered_text(folder));
      return failure(Kind::unreachable, unreachable_text(folder));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void InstanceGuard::listen_for_launches(const InstancePlaces& places) {
  if (const auto delay = util::timing().instance_bind_delay; delay.count() > 0) {
    std::this_thread::sleep_for(delay);
  }
  fchmod(lock_fd_, 0600);
  std::string why;
  for (const auto& candidate : socket_candidates(places)) {
    auto fd = listen_at(candidate);
    if (!fd) {
      why = fd.error();
      continue;
    }
    listen_fd_ = *fd;
    path_ = candidate;
    if (pipe2(wake_fds_, O_CLOEXEC) != 0) {
      why = util::os_error_text(errno);
    } else if (auto recorded = write_record(lock_fd_, path_.string()); !recorded) {
      // A later launch finds the socket through the record only.
      why = "cannot record the socket: " + recorded.error();
    } else {
      why.clear();
    }
    break;
  }
  if (listen_fd_ < 0 || !why.empty()) {
    if (listen_fd_ >= 0) {
      unlink(path_.c_str());
      close(listen_fd_);
    }
    listen_fd_ = -1;
    path_.clear();
    no_hand_over_ = why;
    (void)write_record(lock_fd_, "");  // later launches end at once
    return;
  }
  gate_ = std::make_shared<Gate>();
  thread_ = std::thread([this] { serve(); });
}

void InstanceGuard::close_folder() {
  if (folder_fd_ >= 0) close(std::exchange(folder_fd_, -1));
}

void InstanceGuard::refuse_launches() {
  if (!gate_) return;
  {
    std::lock_guard lock(gate_->mutex);
    gate_->refusing = true;
  }
  gate_->changed.notify_all();
}

InstanceGuard::~InstanceGuard() {
  refuse_launches();
  // The file goes first: a launch from now on finds nobody and takes the socket itself, and this
  // guard can no longer remove the file of the one that did.
  if (listen_fd_ >= 0) unlink(path_.c_str());
  if (thread_.joinable()) {
    char c = 0;
    [[maybe_unused]] auto n = write(wake_fds_[1], &c, 1);
    thread_.join();
  }
  for (int fd : wake_fds_) {
    if (fd >= 0) close(fd);
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  // Before the lock file: whoever takes that lock next finds the folder free.
  close_folder();
  if (lock_fd_ >= 0) {
    // Cleared before the lock goes: a launch meanwhile waits for the lock rather than for this.
    [[maybe_unused]] int rc = ftruncate(lock_fd_, 0);
    close(lock_fd_);  // releases the lock
  }
}

void InstanceGuard::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only a process of our own user may hand over a launch.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      close(fd);
      continue;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string text;
    char buf[4096];
    bool complete = false;
    while (text.size() <= kMaxMessage) {
      auto n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) complete = true;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    if (!complete) {
      close(fd);
      continue;
    }
    auto msg = nlohmann::json::parse(text, nullptr, false);
    SecondLaunch launch;
    try {
      launch.args = msg.at("args").get<std::vector<std::string>>();
      launch.cwd = msg.at("cwd").get<std::string>();
    } catch (const nlohmann::json::exception&) {
      close(fd);
      continue;
    }
    const char reply = answer(std::move(launch));
    [[maybe_unused]] auto n = send(fd, &reply, 1, MSG_NOSIGNAL);
    close(fd);
  }
}

// Offers the launch to the handler and waits until it is claimed or refused, or until the wait
// for the claim runs out: the launch then stays queued for the program.
char InstanceGuard::answer(SecondLaunch launch) {
  using State = Gate::State;
  auto state = std::make_shared<State>(State::open);
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->refusing || !handler_) return kRefused;
  }
  handler_(std::move(launch), [gate = gate_, state] {
    std::lock_guard lock(gate->mutex);
    if ((*state == State::open || *state == State::queued) && !gate->refusing) {
      if (*state == State::queued) --gate->queued;
      *state = State::taken;
    }
    gate->changed.notify_all();
    return *state == State::taken;
  });
  std::unique_lock lock(gate_->mutex);
  // While an earlier launch is still queued, the program is not claiming: no need to wait.
  if (gate_->queued == 0) {
    gate_->changed.wait_for(lock, util::timing().instance_claim_wait,
                            [&] { return *state != State::open || gate_->refusing; });
  }
  if (*state == State::taken) return kTaken;
  if (gate_->refusing) {
    *state = State::refused;
    return kRefused;
  }
  *state = State::queued;
  ++gate_->queued;
  return kQueued;
}

}  // namespace shell
