// Every descriptor the program opens is close-on-exec, so no program it starts inherits one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "api_client/transfer_driver.hpp"
#include "platform/change_notifier.hpp"
#include "shell/single_instance.hpp"
#include "support/ports.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace fs = std::filesystem;

namespace {

// Descriptor number -> what it names.
std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec);
    open[std::stoi(entry.path().filename().string())] = ec ? "?" : target.string();
  }
  return open;
}

// A loopback listener that takes connections and never answers.
struct SilentServer {
  int listener = -1;
  int port = 0;
  SilentServer() {
    auto bound = testsupport::bind_loopback();
    if (!bound) return;
    listener = bound->fd;
    port = bound->port;
    ::listen(listener, 4);
  }
  ~SilentServer() { ::close(listener); }
  int accept_one() const { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
};

TEST(Descriptors, EveryOneTheProgramOpensIsCloseOnExec) {
  testsupport::TempDir dir;
  SilentServer server;
  const auto before = open_descriptors();

  util::init_logging_in(dir.path());
  util::app_log().info("the log file is open");
  auto guard = shell::InstanceGuard::acquire({dir.path(), std::nullopt}, {{"prog"}, "/"},
                                             [](shell::SecondLaunch, auto) {});
  ASSERT_TRUE(guard) << guard.error().text;
  auto notifier = platform::make_change_notifier([](platform::ChangeResult) {});
  ASSERT_TRUE(notifier) << notifier.error();
  ASSERT_TRUE((*notifier)->watch(dir.path(), true));
  util::Runtime runtime(1, 1);
  // Made after the runtime, so it ends first: its thread may still be handing an answer over.
  api_client::TransferDriver transfers;
  // A request in flight: the transfer driver and its connection to the server are open.
  api_client::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port) + "/x";
  auto answer = asio::co_spawn(runtime.io(), transfers.send(request), asio::use_future);
  const int accepted = server.accept_one();
  ASSERT_GE(accepted, 0);

  std::string leaked;
  for (const auto& [fd, target] : open_descriptors()) {
    auto it = before.find(fd);
    if (fd == accepted || (it != before.end() && it->second == target)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) leaked += std::to_string(fd) + " " + target + "\n";
  }
  EXPECT_EQ(leaked, "");

  ::close(accepted);  // ends the request
  answer.wait();
}

}  // namespace
