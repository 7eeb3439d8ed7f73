#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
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

#include "util/timing.hpp"

namespace shell {

namespace fs = std::filesystem;

// Shared by the guard and the claims it hands out, which may outlive it.
struct InstanceGuard::Gate {
  enum class State { open, taken, refused };
  std::mutex mutex;
  std::condition_variable changed;
  bool refusing = false;
};

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

enum class HandOver { taken, refused, nobody };

// The one-byte answers of the running instance.
constexpr char kTaken = '+';
constexpr char kRefused = '-';

// How long a running instance waits for its program to claim a launch.
constexpr std::chrono::seconds kClaimWait{5};

// Connects and sends the launch; tells whether a running instance took it, refused it, or
// whether nobody listens.
HandOver hand_over(const fs::path& path, const SecondLaunch& launch) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return HandOver::nobody;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::nobody;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return HandOver::nobody;
  }
  nlohmann::json msg = {{"args", launch.args}, {"cwd", launch.cwd}};
  auto text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t sent = 0;
  while (sent < text.size()) {
    auto n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return HandOver::refused;
    }
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // The launch ends only once the running instance has said that its program took it; a
  // connection dropped before that (a program ending) counts as a refusal.
  timeval tv{kClaimWait.count() + 5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char reply = 0;
  ssize_t n;
  do {
    n = recv(fd, &reply, 1, 0);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == 1 && reply == kTaken ? HandOver::taken : HandOver::refused;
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

std::expected<std::unique_ptr<InstanceGuard>, std::string> InstanceGuard::acquire(
    const fs::path& path, const SecondLaunch& launch, Handler handler) {
  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  const auto give_up = std::chrono::steady_clock::now() + util::timing().instance_quit_wait;
  while (std::chrono::steady_clock::now() < give_up) {
    switch (hand_over(path, launch)) {
      case HandOver::taken:
        return guard;  // listen_fd_ stays -1: handed over
      case HandOver::refused:
        // The running program is quitting: it lets go of the socket once it has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      case HandOver::nobody:
        break;
    }

    sockaddr_un addr;
    if (!fill_address(path, addr)) return std::unexpected("socket path too long: " + path.string());
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    // Nobody answered: a socket file left there is stale.
    unlink(path.c_str());
    mode_t old_mask = umask(0077);  // owner-only from the moment the socket file exists
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = errno;
    umask(old_mask);
    if (rc != 0) {
      close(fd);
      if (err == EADDRINUSE) continue;  // another first launch won the race; hand over to it
      return std::unexpected(os_error(err));
    }
    chmod(path.c_str(), 0600);
    if (listen(fd, 16) != 0) {
      err = errno;
      close(fd);
      return std::unexpected(os_error(err));
    }
    guard->listen_fd_ = fd;
    guard->path_ = path;
    guard->handler_ = std::move(handler);
    guard->gate_ = std::make_shared<Gate>();
    if (pipe2(guard->wake_fds_, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    guard->thread_ = std::thread([g = guard.get()] { g->serve(); });
    return guard;
  }
  return std::unexpected(std::string("cannot take the single-instance socket"));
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
    const char reply = answer(std::move(launch)) ? kTaken : kRefused;
    [[maybe_unused]] auto n = send(fd, &reply, 1, MSG_NOSIGNAL);
    close(fd);
  }
}

// Offers the launch to the handler and waits until it is claimed or refused.
bool InstanceGuard::answer(SecondLaunch launch) {
  using State = Gate::State;
  auto state = std::make_shared<State>(State::open);
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->refusing || !handler_) return false;
  }
  handler_(std::move(launch), [gate = gate_, state] {
    std::lock_guard lock(gate->mutex);
    if (*state == State::open && !gate->refusing) *state = State::taken;
    gate->changed.notify_all();
    return *state == State::taken;
  });
  std::unique_lock lock(gate_->mutex);
  gate_->changed.wait_for(lock, kClaimWait,
                          [&] { return *state != State::open || gate_->refusing; });
  if (*state == State::open) *state = State::refused;
  return *state == State::taken;
}

}  // namespace shell
