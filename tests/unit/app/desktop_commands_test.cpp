/*
 * Tests the desktop commands that open a folder or a URL by starting the program named xdg-open
 * from the search path. SetUp writes a shell script of that name into a private bin folder and
 * puts that folder first on PATH, so each test sees exactly which arguments the command passed.
 * opened() polls until the script's record file appears. Later tests replace the script to inspect
 * what the started process inherits: its open descriptors and its descriptor limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/desktop_commands.hpp"
#include "platform/descriptors.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace {

namespace fs = std::filesystem;

// Puts a stand-in "xdg-open" first on the search path; it records its arguments, one per line.
class DesktopCommands : public ::testing::Test {
 protected:
  // The script must exist and be executable before PATH points at its folder, otherwise a lookup
  // could find another xdg-open.
  void SetUp() override {
    bin = home.home() / "bin";
    fs::create_directories(bin);
    record = home.home() / "opened.txt";
    // Written aside and renamed, so the record appears whole.
    testsupport::write_file(bin / "xdg-open",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                record.string() + ".part' && mv '" + record.string() + ".part' '" +
                                record.string() + "'\n");
    // owner_all grants the owner read, write and execute, and execution is what the shell lookup
    // needs.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // An unset PATH is saved as empty, so TearDown always has a value to restore.
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

  // What the stand-in received, once it has run.
  std::string opened() {
    // The script runs in a separate process, so this polls every 10 ms up to the event limit
    // before reading.
    const auto until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testsupport::read_file(record);
  }

  testsupport::TempHome home;
  fs::path bin, record;
  std::string saved_path;
};

TEST_F(DesktopCommands, OpenFolderOpensTheCanonicalFolder) {
  auto target = home.home() / "real folder";
  fs::create_directories(target);
  fs::create_directory_symlink(target, home.home() / "link");
  // The path runs through a symlink and ends in "."; the script must receive the resolved
  // canonical folder.
  ASSERT_TRUE(app::open_folder((home.home() / "link" / ".").string()));
  EXPECT_EQ(opened(), target.string() + "\n");
}

TEST_F(DesktopCommands, OpenFolderFailures) {
  util::init_logging_in(home.home() / "logs");
  auto missing = (home.home() / "nope").string();
  // A missing path and the empty path give the same not-found message, and an existing file gives
  // "Not a folder". The resolution failure is also logged with the OS text.
  EXPECT_EQ(app::open_folder(missing).error(), "Folder not found or inaccessible: " + missing);
  EXPECT_EQ(app::open_folder("").error(), "Folder not found or inaccessible: ");
  auto file = home.home() / "file.txt";
  testsupport::write_file(file, "x");
  EXPECT_EQ(app::open_folder(file.string()).error(), "Not a folder: " + file.string());
  // Flushed so the log file holds the line before it is read.
  util::app_log().flush();
  auto log = testsupport::read_file(util::log_file_path());
  EXPECT_NE(log.find("open_folder: cannot resolve '" + missing +
                     "': No such file or directory (os error 2)"),
            std::string::npos)
      << log;
  // None of the failures started xdg-open.
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(DesktopCommands, OpenUrlTakesOnlyHttpAndHttps) {
  for (const char* url : {"HTTPS://example.org", "ftp://example.org", "javascript:alert(1)",
                          "/etc/passwd", "-h", ""}) {
    EXPECT_EQ(app::open_url(url).error(), std::string("Refusing to open non-http(s) URL: ") + url);
  }
  EXPECT_FALSE(fs::exists(record));
  ASSERT_TRUE(app::open_url("http://"));
  EXPECT_EQ(opened(), "http://\n");
}

TEST_F(DesktopCommands, FailedStartIsAnOsErrorText) {
  // PATH names a folder that does not exist, so starting xdg-open fails with the ENOENT text.
  setenv("PATH", (home.home() / "empty").c_str(), 1);
  auto r = app::open_url("https://example.org/?a=1;b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(DesktopCommands, TheStartedProgramHasOnlyStandardInputOutputAndError) {
  util::init_logging_in(home.home() / "logs");  // the log file is open, as in the program
  // and one descriptor without close-on-exec
  const int null_fd = ::open("/dev/null", O_RDONLY);
  // F_DUPFD returns the lowest free descriptor of at least 10, and the duplicate has no
  // close-on-exec flag.
  const int inheritable = ::fcntl(null_fd, F_DUPFD, 10);
  ::close(null_fd);
  ASSERT_GE(inheritable, 10);
  // ls reads the listing through one descriptor of its own: the one that names its fd folder.
  testsupport::write_file(bin / "xdg-open", "#!/bin/sh\nls -l /proc/self/fd > '" + record.string() +
                                                ".part' && mv '" + record.string() + ".part' '" +
                                                record.string() + "'\n");
  ASSERT_TRUE(app::open_url("https://example.org"));
  // The duplicate only had to stay open while xdg-open started, so it is closed once the listing
  // has been read.
  std::istringstream listing(opened());
  ::close(inheritable);
  int listed = 0;
  for (std::string line; std::getline(listing, line);) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    auto target = line.substr(arrow + 4);
    // Skips the descriptor ls opened on its own fd folder, whose target ends with /fd.
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    auto name = line.substr(0, arrow);
    // The descriptor number is the last space-separated word before the arrow, and each one must
    // be 0, 1 or 2.
    EXPECT_LT(std::stoi(name.substr(name.rfind(' ') + 1)), 3) << line;
    ++listed;
  }
  EXPECT_GE(listed, 1);  // standard output at least: the listing went there
}

TEST_F(DesktopCommands, TheStartedProgramHasTheUsualDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The test needs a finite hard limit of at least 1024, so that a soft limit of 512 can be raised
  // above it.
  if (saved.rlim_max < 1024 || saved.rlim_max == RLIM_INFINITY) {
    GTEST_SKIP() << "no room for a raised descriptor limit here";
  }
  rlimit usual = saved;
  usual.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  // The call lifts the soft limit to the hard limit and returns the new value.
  ASSERT_EQ(platform::raise_descriptor_limit(), saved.rlim_max);  // as the program's start does
  testsupport::write_file(bin / "xdg-open", "#!/bin/sh\nulimit -n > '" + record.string() +
                                                ".part' && mv '" + record.string() + ".part' '" +
                                                record.string() + "'\n");
  auto started = app::open_url("https://example.org");
  auto seen = opened();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(started);
  // The started program sees the soft limit of 512, not the raised one.
  EXPECT_EQ(seen, "512\n");
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);  // this process keeps its raised limit
}

TEST_F(DesktopCommands, DefaultBasePath) {
  // The default base path is a fixed folder under HOME. Changing HOME changes the result at once,
  // so HOME is read on each call.
  EXPECT_EQ(app::get_default_base_path(), (home.home() / "Tavrelund").string());
  setenv("HOME", "/Users/demo", 1);
  EXPECT_EQ(app::get_default_base_path(), "/Users/demo/Tavrelund");
}

}  // namespace
