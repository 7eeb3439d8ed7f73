/*
 * Tests the logger's file output and the folder lookup. init_logging_in picks the folder. After
 * that, app_log and watcher_log write lines of the form [date][time][target][LEVEL] message, with
 * a UTC stamp and debug records dropped. A 40000-byte limit starts the file afresh, both at
 * startup and before a record that would pass the limit. Folder tests run inside TempHome and then
 * alter XDG variables to check the fallbacks.
 */
#include "util/log.hpp"

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"
#include "util/time_text.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::TempHome;
using testsupport::write_file;

namespace {

fs::path log_file(const TempDir& dir) { return dir.path() / "Tavrelund Connect.log"; }

TEST(Logging, LineFormTargetsAndLevels) {
  TempDir dir;
  util::init_logging_in(dir.path());
  EXPECT_EQ(util::log_file_path(), log_file(dir));
  util::app_log().info("hello {}", 1);
  util::watcher_log().warn("careful");
  util::app_log().error("broken");
  util::app_log().debug("not shown");
  std::string text = read_file(log_file(dir));
  // The three groups capture target, level and message, so each line reduces to
  // target|LEVEL|message. A last line without a break fails the assertion inside the loop.
  std::regex line(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([a-z_:]+)\]\[([A-Z]+)\] (.*))");
  std::vector<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    std::smatch m;
    std::string one = text.substr(start, nl - start);
    ASSERT_TRUE(std::regex_match(one, m, line)) << one;
    seen.push_back(m[1].str() + "|" + m[2].str() + "|" + m[3].str());
    start = nl + 1;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"app_lib|INFO|hello 1", "app_lib::watcher|WARN|careful",
                                            "app_lib|ERROR|broken"}));
}

TEST(Logging, TimeStampIsUtc) {
  TempDir dir;
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: a local stamp would show another date or hour
  tzset();
  util::init_logging_in(dir.path());
  auto before = std::chrono::system_clock::now();
  util::app_log().info("x");
  std::string text = read_file(log_file(dir));
  unsetenv("TZ");
  tzset();
  auto expected = util::log_time_text(before);
  // the record may fall into the next second
  auto later = util::log_time_text(before + std::chrono::seconds(1));
  EXPECT_TRUE(text.starts_with(expected) || text.starts_with(later)) << text;
}

TEST(Logging, RecordThatWouldPassTheLimitStartsANewFile) {
  TempDir dir;
  util::init_logging_in(dir.path());
  // every line below is 38 bytes of prefix plus its message and a line break
  std::string filler(961, 'x');  // 1000-byte lines
  for (int i = 0; i < 40; ++i) util::app_log().info("{}", filler);
  EXPECT_EQ(fs::file_size(log_file(dir)), 40000u);  // exactly at the limit is allowed
  // The next line is 38 + 4 + 1 = 43 bytes and would pass 40000, so the file restarts and holds
  // only that line.
  util::app_log().info("next");
  std::string text = read_file(log_file(dir));
  EXPECT_TRUE(text.ends_with("[app_lib][INFO] next\n")) << text.size();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// At startup a file already at 40000 bytes is replaced, so the first record begins the file. A
// 101-byte file is appended to instead.
TEST(Logging, FileAtTheLimitIsReplacedAtStartAndSmallerOneKept) {
  TempDir dir;
  write_file(log_file(dir), std::string(40000, 'o'));
  util::init_logging_in(dir.path());
  util::app_log().info("fresh");
  EXPECT_TRUE(read_file(log_file(dir)).starts_with("["));

  TempDir other;
  write_file(log_file(other), std::string(100, 'o') + "\n");
  util::init_logging_in(other.path());
  util::app_log().info("appended");
  std::string text = read_file(log_file(other));
  EXPECT_TRUE(text.starts_with(std::string(100, 'o') + "\n["));
  EXPECT_TRUE(text.ends_with("appended\n"));
}

// A single record larger than the limit is still written whole. The next record, finding the file
// over the limit, starts it over, so no y remains.
TEST(Logging, OversizedRecordGoesIntoAnEmptyFile) {
  TempDir dir;
  util::init_logging_in(dir.path());
  util::app_log().info("{}", std::string(50000, 'y'));
  EXPECT_GT(fs::file_size(log_file(dir)), 40000u);
  util::app_log().info("after");
  EXPECT_EQ(read_file(log_file(dir)).find('y'), std::string::npos);
}

// Throws before its only co_return, so the coroutine ends with an exception when the runtime runs
// it.
asio::awaitable<void> failing_task() {
  throw std::runtime_error("the server went away");
  co_return;
}

TEST(Logging, AFailedTaskOfTheRuntimeReachesTheLogFile) {
  TempDir dir;
  util::init_logging_in(dir.path());
  util::Runtime runtime(1, 1);
  runtime.spawn(failing_task());
  const std::string expected = "[app_lib][ERROR] task failed: the server went away\n";
  // Polls every 10 ms up to kEventLimit, since spawn does not wait for the task and its failure is
  // written later.
  const auto until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
  while (!read_file(log_file(dir)).ends_with(expected) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(read_file(log_file(dir)).ends_with(expected)) << read_file(log_file(dir));
}

TEST(Logging, DefaultFolderIsTheStateFolder) {
  TempHome home;
  util::init_logging_in(*platform::app_log_folder());
  // Under TempHome the log file lands in the application's folder inside the state directory.
  EXPECT_EQ(util::log_file_path(),
            home.state_dir() / "com.tavrelund.connect" / "Tavrelund Connect.log");
  util::app_log().info("in home");
  EXPECT_TRUE(fs::exists(util::log_file_path()));
}

TEST(Folders, XdgVariablesThenHome) {
  TempHome home;
  EXPECT_EQ(platform::home_folder(), home.home());
  EXPECT_EQ(platform::app_data_folder(), home.config_dir());
  EXPECT_EQ(platform::app_log_folder(), home.state_dir() / "com.tavrelund.connect");
  unsetenv("XDG_CONFIG_HOME");
  // A relative XDG_STATE_HOME is treated like an unset one, so both folders fall back to paths
  // under the home folder.
  setenv("XDG_STATE_HOME", "relative/state", 1);  // relative values do not count
  EXPECT_EQ(platform::app_data_folder(), home.home() / ".config" / "TavrelundConnect");
  EXPECT_EQ(platform::app_log_folder(), home.home() / ".local" / "state" / "com.tavrelund.connect");
}

}  // namespace
