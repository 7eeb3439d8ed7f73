#pragma once
// The single-instance guard: the first process listens on a Unix-domain socket that only its user
// can reach; a later launch hands its arguments and working folder over and ends. A program that
// is quitting refuses the hand-over; the later launch then waits until that program has let go
// of the socket and becomes the first instance itself.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace shell {

struct SecondLaunch {
  std::vector<std::string> args;  // argv of the second launch, argv[0] first
  std::string cwd;
};

// $XDG_RUNTIME_DIR/com.tavrelund.connect.sock, else the socket in the configuration folder.
std::filesystem::path instance_socket_path();

class InstanceGuard {
 public:
  // Takes a handed-over launch for the program, from any thread: true when it is the program's
  // now; false when the guard has refused it meanwhile (the launcher then starts on its own).
  using Claim = std::function<bool()>;
  // Called on the guard's own thread for every later launch. The launcher counts as handed over
  // only once the handler (or what it hands the launch to) has claimed it; a launch not claimed
  // within a few seconds, or still unclaimed when the guard refuses launches, is refused.
  using Handler = std::function<void(SecondLaunch, Claim)>;

  // Either becomes the first instance (and then calls `handler` for every later launch) or hands
  // `launch` to the running one; `handed_over()` tells which. While the running one refuses the
  // hand-over, this waits for it to let go of the socket (util::Timing::instance_quit_wait).
  static std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire(
      const std::filesystem::path& socket, const SecondLaunch& launch, Handler handler);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  bool handed_over() const { return listen_fd_ < 0; }

  // From now on every later launch is refused, as are those not claimed yet; the socket stays
  // taken until the guard goes. For a program that has begun to quit.
  void refuse_launches();

 private:
  struct Gate;
  InstanceGuard() = default;
  void serve();
  bool answer(SecondLaunch launch);  // true when the program claimed it

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path path_;
  Handler handler_;
  std::shared_ptr<Gate> gate_;
  std::thread thread_;
};

}  // namespace shell
