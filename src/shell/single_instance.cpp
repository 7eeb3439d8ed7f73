#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/json_write.hpp"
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
constexpr const char* kUnansweredText =
    "Tavrelund Connect is running but did not answer this launch; no second instance is started";
constexpr const char* kStillQuittingText =
    "Tavrelund Connect is still quitting; no second instance is started";

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::unexpected<GuardFailure> failure(GuardFailure::Kind kind, std::string text) {
  return std::unexpected(GuardFailure{kind, std::move(text)});
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return false;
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

// Whether somebody listens on the socket now.
bool someone_listens(const sockaddr_un& addr) {
  bool unanswered = false;
  int fd = connect_to(addr, unanswered);
  if (fd >= 0) close(fd);
  return fd >= 0 || unanswered;
}

// Connects and sends the launch; tells what became of it.
HandOver hand_over(const sockaddr_un& addr, const SecondLaunch& launch) {
  bool unanswered = false;
  int fd = connect_to(addr, unanswered);
  if (fd < 0) return unanswered ? HandOver::unanswered : HandOver::nobody;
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

// Holds the lock file beside the socket while it lives.
class SocketLock {
 public:
  static std::expected<SocketLock, std::string> take(const fs::path& socket) {
    auto path = socket;
    path += ".lock";
    SocketLock lock;
    lock.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock.fd_ < 0) return std::unexpected(os_error(errno));
    while (flock(lock.fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(os_error(errno));
    }
    return lock;
  }
  SocketLock(SocketLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~SocketLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }

 private:
  SocketLock() = default;
  int fd_ = -1;
};

// Nobody answered: under the lock, and only while still nobody listens, replaces the stale
// socket file by a socket of our own. The listening socket, or -1 when another launch has bound
// meanwhile.
std::expected<int, std::string> bind_first(const fs::path& path, const sockaddr_un& addr) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto lock = SocketLock::take(path);
  if (!lock) return std::unexpected(lock.error());
  if (someone_listens(addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error(errno));
  unlink(path.c_str());
  if (const auto delay = util::timing().instance_bind_delay; delay.count() > 0) {
    std::this_thread::sleep_for(delay);
  }
  mode_t old_mask = umask(0077);  // owner-only from the moment the socket file exists
  int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  umask(old_mask);
  if (rc != 0) {
    close(fd);
    if (err == EADDRINUSE) return -1;  // a launch that does not take the lock bound it
    return std::unexpected(os_error(err));
  }
  chmod(path.c_str(), 0600);
  // Listening before the lock goes: a launch that takes the lock next finds this instance.
  if (listen(fd, 16) != 0) {
    err = errno;
    close(fd);
    unlink(path.c_str());
    return std::unexpected(os_error(err));
  }
  return fd;
}

}  // namespace

fs::path instance_socket_path() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    return fs::path(run) / "com.tavrelund.connect.sock";
  }
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c) {
    config = c;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = fs::path(home) / ".config";
  }
  return config / "TavrelundConnect" / "instance.sock";
}

std::expected<std::unique_ptr<InstanceGuard>, GuardFailure> InstanceGuard::acquire(
    const fs::path& path, const SecondLaunch& launch, Handler handler) {
  using Kind = GuardFailure::Kind;
  sockaddr_un addr;
  if (!fill_address(path, addr)) {
    return failure(Kind::unavailable, "socket path too long: " + path.string());
  }
  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  const auto give_up = std::chrono::steady_clock::now() + util::timing().instance_quit_wait;
  for (;;) {
    const auto outcome = hand_over(addr, launch);
    if (outcome == HandOver::taken) return guard;  // listen_fd_ stays -1: handed over
    if (outcome == HandOver::unanswered) return failure(Kind::unanswered, kUnansweredText);
    if (outcome == HandOver::nobody) {
      auto bound = bind_first(path, addr);
      if (!bound) return failure(Kind::unavailable, bound.error());
      if (*bound >= 0) {
        guard->listen_fd_ = *bound;
        guard->path_ = path;
        guard->handler_ = std::move(handler);
        guard->gate_ = std::make_shared<Gate>();
        if (pipe2(guard->wake_fds_, O_CLOEXEC) != 0) {
          return failure(Kind::unavailable, os_error(errno));
        }
        guard->thread_ = std::thread([g = guard.get()] { g->serve(); });
        return guard;
      }
      // Another launch bound meanwhile: hand over to it.
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      switch (outcome) {
        case HandOver::quitting:
          return failure(Kind::still_quitting, kStillQuittingText);
        case HandOver::dropped:
          return failure(Kind::unanswered, kUnansweredText);
        default:
          return failure(Kind::unavailable, "cannot take the single-instance socket");
      }
    }
    // A quitting program lets go of the socket once it has ended.
    if (outcome != HandOver::nobody) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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
