#pragma once
// The single-instance guard: one program per configuration folder. The first process holds an
// exclusive lock on a file in that folder for its whole life and records in it the Unix-domain
// socket it listens on (in the private runtime folder, else in the configuration folder itself);
// a later launch on the same folder, whatever its environment, finds the lock, reads where the
// program listens, hands its arguments and working folder over (only to a process of its own
// user) and ends. A program that is quitting refuses the hand-over; the later launch then waits
// until that program has let go of the lock and becomes the first instance itself. A program
// that is alive but slow keeps the launch queued for itself. Every wait has a bound: a launch that
// cannot reach the holder of the lock ends with a message and never runs beside it.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace shell {

struct SecondLaunch {
  std::vector<std::string> args;  // argv of the second launch, argv[0] first
  std::string cwd;
};

// Where the guard of one configuration folder lives.
struct InstancePlaces {
  std::filesystem::path config_folder;  // the lock file; the socket when there is no runtime folder
  std::optional<std::filesystem::path> runtime_folder;  // a private one, for the socket
};

// The places of this process: the program's configuration folder and the private runtime folder;
// nothing when there is no configuration folder.
std::optional<InstancePlaces> instance_places();

// The lock file in a configuration folder.
std::filesystem::path instance_lock_path(const std::filesystem::path& config_folder);

// Why a launch neither became the first instance nor was handed over.
struct GuardFailure {
  enum class Kind {
    unavailable,     // no lock can be taken at all: the program runs without the guard
    unanswered,      // the program holds the lock but did not confirm the launch in time
    unreachable,     // the program holds the lock but cannot be handed a launch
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
  // `launch` to the running one; `handed_over()` tells which. Creates a missing configuration
  // folder owner-only. While the running one refuses the hand-over, this waits for it to let go
  // of the lock (util::Timing::instance_quit_wait); a holder of the lock that names no socket
  // that takes launches is waited for util::Timing::instance_reply_wait, then this fails with
  // GuardFailure::Kind::unreachable. A launch is sent at most once to an instance that may take
  // it: when its answer does not come within util::Timing::instance_reply_wait, this fails with
  // GuardFailure::Kind::unanswered. When the lock file cannot be used (something else in its
  // place), the lock of the configuration folder itself guards alone: a first instance then
  // takes no launches (no_hand_over() says why), and a later one fails as unreachable.
  static std::expected<std::unique_ptr<InstanceGuard>, GuardFailure> acquire(
      const InstancePlaces& places, const SecondLaunch& launch, Handler handler);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  bool handed_over() const { return lock_fd_ < 0 && folder_fd_ < 0; }

  // The socket the first instance listens on; empty when it has none.
  const std::filesystem::path& socket() const { return path_; }
  // Why launches cannot be handed over to this first instance; empty when they can.
  const std::string& no_hand_over() const { return no_hand_over_; }

  // From now on every later launch is refused, as are those not claimed yet; the socket stays
  // taken until the guard goes. For a program that has begun to quit.
  void refuse_launches();

 private:
  struct Gate;
  InstanceGuard() = default;
  void serve();
  char answer(SecondLaunch launch);  // the reply to the launcher

  // Makes the socket, records it in the lock file and starts serving; notes why when it cannot.
  void listen_for_launches(const InstancePlaces& places);

  void close_folder();

  int lock_fd_ = -1;    // held, and locked, by the first instance for its whole life
  int folder_fd_ = -1;  // the configuration folder, locked by the first instance as well
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path path_;
  std::string no_hand_over_;
  Handler handler_;
  std::shared_ptr<Gate> gate_;
  std::thread thread_;
};

}  // namespace shell
