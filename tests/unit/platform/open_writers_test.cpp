// Telling whether a program still holds a file open for writing, against real files and programs.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/open_writers.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using platform::OpenWriters;
using testsupport::write_file;

namespace {

// A shell that opens `path` for appending and keeps it open until its input is closed.
FILE* hold_open_for_writing(const fs::path& path) {
  std::string command = "exec 3>>'" + path.string() + "'; read line; exit 0";
  return ::popen(command.c_str(), "w");
}

bool wait_for_writer(const fs::path& path) {
  const auto until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (platform::open_writers(path) == OpenWriters::Some) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Drops CAP_LEASE from the calling thread alone (capabilities are per thread on Linux).
bool drop_lease_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(OpenWritersTest, WritersAreSeenReadersAreNot) {
  testsupport::TempDir dir;
  auto path = dir.path() / "a.jpg";
  write_file(path, "pixels");
  EXPECT_EQ(platform::open_writers(path), OpenWriters::None);
  {
    std::ifstream reader(path);
    EXPECT_EQ(platform::open_writers(path), OpenWriters::None);
  }
  {
    std::ofstream writer(path, std::ios::app);  // this process counts as well
    EXPECT_EQ(platform::open_writers(path), OpenWriters::Some);
  }
  EXPECT_EQ(platform::open_writers(path), OpenWriters::None);

  FILE* other = hold_open_for_writing(path);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(wait_for_writer(path));
  EXPECT_EQ(::pclose(other), 0);
  EXPECT_EQ(platform::open_writers(path), OpenWriters::None);

  EXPECT_EQ(platform::open_writers(dir.path() / "missing.jpg"), OpenWriters::Unknown);
}

TEST(OpenWritersTest, AnotherUsersFileCannotBeToldWithoutTheRight) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  testsupport::TempDir dir;
  auto path = dir.path() / "theirs.jpg";
  write_file(path, "pixels");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  FILE* other = hold_open_for_writing(path);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(wait_for_writer(path));  // with the right, the writer is seen

  OpenWriters seen = OpenWriters::None;
  bool dropped = false;
  std::thread([&] {
    dropped = drop_lease_capability();
    seen = platform::open_writers(path);
  }).join();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(seen, OpenWriters::Unknown);
  EXPECT_EQ(::pclose(other), 0);
}

}  // namespace
