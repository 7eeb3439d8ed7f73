// The program's own files under hostile conditions: a loose umask, folders that others may write
// into, and FIFOs in place of the state files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/config_file.hpp"
#include "app/pairing.hpp"
#include "app/setup_app.hpp"
#include "app/workflow_commands.hpp"
#include "app/workflows_file.hpp"
#include "session_fixture.hpp"

namespace sessiontest {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class StateFiles : public SessionTest {
 protected:
  void SetUp() override {
    util::timing().auth_check_first = std::chrono::hours(1);  // no request of its own
    util::timing().update_check_delay = std::chrono::hours(1);
    saved_umask_ = ::umask(0);  // anything not set on purpose is open to all
    SessionTest::SetUp();
  }
  void TearDown() override {
    SessionTest::TearDown();
    ::umask(saved_umask_);
  }

  fs::path log_dir() const { return home_.state_dir() / "com.tavrelund.connect"; }

  // The program's start: logging, then the setup step on a core as the program builds it.
  void start() {
    util::init_logging_in(log_dir());
    start_before_setup();
    app::setup_app(fake_->shared_core(), handle_);
  }

  mode_t saved_umask_ = 0;
};

TEST_F(StateFiles, UnderAnOpenUmaskNothingTheProgramWritesIsOpenToOthers) {
  fs::remove_all(log_dir());
  fs::remove_all(home_.home() / ".config");
  testsupport::write_file(home_.home() / "elsewhere", "");  // a file the program did not write
  start();
  server_.on("POST", "/webadmin/api/pair/exchange",
             Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-u","refreshToken":"R"}})"));
  app::process_deep_link_urls(fake_->pairings(), handle_,
                              {"tavrelund://connect?server=" + server_.url() + "&pairingToken=P"});
  ASSERT_TRUE(fake_->wait_for_event("pairing-success"));
  ASSERT_TRUE(app::delete_workflow(fake_->state(), "none"));  // writes workflows.json

  std::vector<fs::path> written = {home_.home() / ".config",
                                   home_.config_dir(),
                                   home_.config_dir() / "config.json",
                                   home_.config_dir() / "tokens.json",
                                   home_.config_dir() / "workflows.json",
                                   log_dir(),
                                   log_dir() / util::kLogFileName};
  for (const auto& p : written) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(mode_of(p), fs::is_directory(p) ? 0700u : 0600u);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.config_dir()), fs::directory_iterator()),
            3);                                           // no temporary file left
  EXPECT_EQ(mode_of(home_.home() / "elsewhere"), 0666u);  // the umask is really open

  // Files an earlier run left open are closed by the next write.
  ::chmod((home_.config_dir() / "config.json").c_str(), 0666);
  ::chmod((home_.config_dir() / "workflows.json").c_str(), 0666);
  ::chmod((log_dir() / util::kLogFileName).c_str(), 0666);
  ASSERT_TRUE(app::write_config_file(config()));
  ASSERT_TRUE(app::delete_workflow(fake_->state(), "none"));
  util::init_logging_in(log_dir());
  EXPECT_EQ(mode_of(home_.config_dir() / "config.json"), 0600u);
  EXPECT_EQ(mode_of(home_.config_dir() / "workflows.json"), 0600u);
  EXPECT_EQ(mode_of(log_dir() / util::kLogFileName), 0600u);
}

TEST_F(StateFiles, FoldersOpenToOthersAreMadeOwnerOnlyAtStartOnce) {
  fs::create_directories(home_.config_dir());
  ::chmod(home_.config_dir().c_str(), 0777);
  ::chmod(log_dir().c_str(), 0775);
  fs::create_directories(home_.home() / "shared");
  ::chmod((home_.home() / "shared").c_str(), 0755);  // readable by others but not writable: kept
  start();
  EXPECT_EQ(mode_of(home_.config_dir()), 0700u);
  EXPECT_EQ(mode_of(log_dir()), 0700u);
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "[app_lib][INFO] Made " + home_.config_dir().string() +
                              " owner-only (it was open to others for writing, mode 0777)\n"),
            1u)
      << log;
  EXPECT_EQ(count_of(log, "[app_lib][INFO] Made " + log_dir().string() +
                              " owner-only (it was open to others for writing, mode 0775)\n"),
            1u)
      << log;

  const auto mark = log_mark();
  start();
  EXPECT_EQ(log_after(mark).find("owner-only"), std::string::npos);
  util::init_logging_in(home_.home() / "shared");
  EXPECT_EQ(mode_of(home_.home() / "shared"), 0755u);
  util::init_logging_in(log_dir());
}

// Runs `step` on a thread of its own; when it has not ended within the limit, it is stuck on the
// FIFO, which a writer then lets go.
bool ends_without_blocking(const fs::path& fifo, const std::function<void()>& step) {
  std::promise<void> done;
  auto ended = done.get_future();
  std::thread runner([&] {
    step();
    done.set_value();
  });
  bool in_time = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  while (ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // lets a stuck open (either way) go on
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  return in_time;
}

TEST_F(StateFiles, AFifoInPlaceOfAStateFileReadsAsUnreadable) {
  testsupport::write_file(home_.config_dir() / "config.json",
                          R"({"serverUrl":")" + server_.url() + R"(","apiBase":"/webadmin/api"})");
  testsupport::write_file(home_.config_dir() / "tokens.json", R"({"auth_token":"ACCESS-SECRET"})");

  for (const char* name : {"config.json", "tokens.json"}) {
    SCOPED_TRACE(name);
    const fs::path file = home_.config_dir() / name, kept = file.string() + ".kept";
    fs::rename(file, kept);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const auto mark = log_mark();
    EXPECT_TRUE(ends_without_blocking(file, [&] { start(); }));
    const std::string log = log_after(mark);
    EXPECT_NE(log.find("[app_lib][INFO] Startup config: "), std::string::npos) << log;
    EXPECT_FALSE(config().auth_token);
    if (std::string(name) == "config.json") {
      EXPECT_TRUE(config().server_url.empty());  // the default configuration
    } else {
      EXPECT_EQ(config().server_url, server_.url());
      EXPECT_NE(log.find("[app_lib][ERROR] Failed to read tokens file: Not a regular file\n"),
                std::string::npos)
          << log;
    }
    fs::remove(file);
    fs::rename(kept, file);
  }

  const fs::path workflows = home_.config_dir() / "workflows.json";
  ASSERT_EQ(::mkfifo(workflows.c_str(), 0600), 0);
  std::size_t loaded = 1;
  EXPECT_TRUE(ends_without_blocking(workflows, [&] { loaded = app::load_workflows().size(); }));
  EXPECT_EQ(loaded, 0u);

  const fs::path log_file = home_.home() / "fifo-log" / util::kLogFileName;
  fs::create_directories(log_file.parent_path());
  ASSERT_EQ(::mkfifo(log_file.c_str(), 0600), 0);
  EXPECT_TRUE(
      ends_without_blocking(log_file, [&] { util::init_logging_in(log_file.parent_path()); }));
  EXPECT_TRUE(util::log_file_path().empty());  // standard output only
  util::init_logging_in(log_dir());
}

}  // namespace
}  // namespace sessiontest
