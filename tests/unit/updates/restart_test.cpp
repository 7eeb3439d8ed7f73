#include "platform/restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_support.hpp"

namespace {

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
  out << (inherited ? "open" : "closed") << '\n' << own_cmdline();
  out.close();
  std::_Exit(0);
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
    platform::restart_program();
    std::_Exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::read_file(mark), "closed\n" + own_cmdline());
  EXPECT_FALSE(restarted_copy);
}
