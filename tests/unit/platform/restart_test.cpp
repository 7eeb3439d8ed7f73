#include "platform/restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/descriptors.hpp"
#include "shell/relaunch.hpp"
#include "shell/single_instance.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;

namespace {

// The soft descriptor limit in force.
rlim_t soft_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Whether the hard descriptor limit leaves room for raise_from_512.
bool room_for_a_raise() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max >= 1024 &&
         limit.rlim_max != RLIM_INFINITY;
}

// Starts from a soft descriptor limit of 512 and raises it, as the program's start does.
bool raise_from_512() {
  rlimit limit{};
  if (!room_for_a_raise() || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = 512;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 &&
         platform::raise_descriptor_limit() == limit.rlim_max;
}

std::string own_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// In the restarted copy of this test program: report what it got, before any test runs.
const bool restarted_copy = [] {
  const char* mark = std::getenv("TAVRELUND_TEST_RESTART_MARK");
  if (!mark) return false;
  const int fd = std::atoi(std::getenv("TAVRELUND_TEST_RESTART_FD"));
  const bool inherited = ::fcntl(fd, F_GETFD) != -1;  // before this copy opens files of its own
  std::ofstream out(mark, std::ios::binary);
  out << (inherited ? "open" : "closed") << '\n' << soft_limit() << '\n' << own_cmdline();
  out.close();
  std::_Exit(0);
}();

// In a copy of this test program whose file is gone, so that starting it anew fails: restarts,
// then reports whether it is still the single instance.
void fail_to_restart(const fs::path& dir) {
  util::init_logging_in(dir);
  const shell::InstancePlaces places{dir, std::nullopt};
  std::atomic<int> handed_over{0};
  auto guard =
      shell::InstanceGuard::acquire(places, {{"copy"}, "/"}, [&](shell::SecondLaunch, auto claim) {
        if (claim()) ++handed_over;
      });
  if (!guard || (*guard)->handed_over()) std::_Exit(4);
  fs::remove(platform::executable_path().value());
  const bool raise = room_for_a_raise();
  if (raise && !raise_from_512()) std::_Exit(5);

  shell::relaunch();
  const bool raised_again = !raise || soft_limit() > 512;

  auto later = shell::InstanceGuard::acquire(places, {{"later"}, "/"}, nullptr);
  const auto until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
  while (handed_over == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool kept = later && (*later)->handed_over() && handed_over == 1;
  testsupport::write_file(
      dir / "result", std::string(kept ? "kept" : "lost") + (raised_again ? " raised" : " usual"));
  std::_Exit(0);
}

const bool failing_copy = [] {
  if (const char* dir = std::getenv("TAVRELUND_TEST_FAILED_RESTART_DIR")) fail_to_restart(dir);
  return false;
}();

}  // namespace

TEST(Restart, StartsTheSameProgramWithTheSameArgumentsAndNoOpenFiles) {
  testsupport::TempDir dir;
  const auto mark = dir.path() / "restarted";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open("/dev/null", O_RDONLY);  // inheritable, as the program's own files are
    ::setenv("TAVRELUND_TEST_RESTART_MARK", mark.c_str(), 1);
    ::setenv("TAVRELUND_TEST_RESTART_FD", std::to_string(fd).c_str(), 1);
    if (room_for_a_raise() && !raise_from_512()) std::_Exit(5);
    platform::restart_program();
    std::_Exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // the new program starts with the limit this one was given, not the raised one
  const auto limit = room_for_a_raise() ? rlim_t{512} : soft_limit();
  EXPECT_EQ(testsupport::read_file(mark),
            "closed\n" + std::to_string(limit) + "\n" + own_cmdline());
  EXPECT_FALSE(restarted_copy);
}

TEST(Restart, AFailedRestartKeepsTheSingleInstanceAndIsLogged) {
  testsupport::TempDir dir;
  fs::copy_file("/proc/self/exe", dir.path() / "copy");
  const auto copy = fs::canonical(dir.path() / "copy");  // as the copy sees its own path
  fs::permissions(copy, fs::perms::owner_all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("TAVRELUND_TEST_FAILED_RESTART_DIR", dir.path().c_str(), 1);
    ::execl(copy.c_str(), copy.c_str(), nullptr);
    std::_Exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::read_file(dir.path() / "result"), "kept raised");
  const auto log = testsupport::read_file(dir.path() / util::kLogFileName);
  EXPECT_NE(log.find("[app_lib][ERROR] restart failed: cannot start " + copy.string() +
                     ": No such file or directory (os error 2)\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(failing_copy);
}
