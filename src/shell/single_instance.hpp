#pragma once
// The single-instance guard: the first process listens on a Unix-domain socket that only its user
// can reach; a later launch hands its arguments and working folder over and ends. A program that
// is quitting refuses the hand-over; the later launch then waits until that program has let go
// of the socket and becomes the first instance itself. A program that is alive but slow keeps
// the launch queued for itself. While the socket answers, a launch never becomes a second
// instance; a stale socket file is replaced under a lock beside it, so that of two first
// launches exactly one binds.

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

// Why a launch neither became the first instance nor was handed over.
struct GuardFailure {
  enum class Kind {
    unavailable,     // nobody answers and the guard cannot be set up: the program runs without it
    unanswered,      // an instance holds the socket but did not confirm the launch in time
    still_quitting,  // the running instance refused because it quits, and did not end in time
  };
  Kind kind;
  std::string text;
};

class InstanceGuard {
 public:
  // Takes a handed-over launch for the program, from any thread: true when it is the program's
  // now; false when the guard has refused it meanwhile (the launcher then starts on its own,
  // unless it had been told already that the launch was queued: that launch is dropped).
  using Claim = std::function<bool()>;
  // Called on the guard's own thread once for every later launch. The launcher counts as handed
  // over once the handler (or what it hands the launch to) has claimed it, or once the claim has
  // not come within util::Timing::instance_claim_wait: the launch then stays queued, and a late
  // claim still makes it the program's. Refusing launches refuses every launch not claimed yet.
  using Handler = std::function<void(SecondLaunch, Claim)>;

  // Either becomes the first instance (and then calls `handler` for every later launch) or hands
  // `launch` to the running one; `handed_over()` tells which. While the running one refuses the
  // hand-over, this waits for it to let go of the socket (util::Timing::instance_quit_wait). A
  // launch is sent at most once to an instance that may take it: when its answer does not come
  // within util::Timing::instance_reply_wait, this fails with GuardFailure::Kind::unanswered.
  static std::expected<std::unique_ptr<InstanceGuard>, GuardFailure> acquire(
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
  char answer(SecondLaunch launch);  // the reply to the launcher

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path path_;
  Handler handler_;
  std::shared_ptr<Gate> gate_;
  std::thread thread_;
};

}  // namespace shell
