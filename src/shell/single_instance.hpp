#pragma once
// The single-instance guard: the first process listens on a Unix-domain socket that only its user
// can reach; a later launch hands its arguments and working folder over and ends.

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
  using Handler = std::function<void(SecondLaunch)>;

  // Either becomes the first instance (and then calls `handler` on its own thread for every later
  // launch) or hands `launch` to the running one; `handed_over()` tells which.
  static std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire(
      const std::filesystem::path& socket, const SecondLaunch& launch, Handler handler);

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  bool handed_over() const { return listen_fd_ < 0; }

 private:
  InstanceGuard() = default;
  void serve();

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path path_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace shell
