#pragma once
// A private home with the log file in it, a fake server, and a recording shell whose state starts
// connected to that server. Every secret a test uses holds the word SECRET; after each test the
// log file and every sent event are scanned for it.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/config_file.hpp"
#include "app/config_record.hpp"
#include "app/pairing.hpp"
#include "app/token_store.hpp"
#include "integration/watcher/file_system_holds.hpp"
#include "model/app_state.hpp"
#include "support/fake_app.hpp"
#include "support/fake_server.hpp"
#include "support/ports.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/timing.hpp"

namespace sessiontest {

using testsupport::FakeServer;
using testsupport::Reply;
using watchertest::SmallVolume;

inline constexpr const char* kClientId = "0b6a3c0e-9d7e-4f7a-8f8e-2c1d5f0a9b11";
inline constexpr const char* kOnPrem = "/webadmin/api";
inline constexpr const char* kHosted = "/api";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::timing().auth_check_first = std::chrono::milliseconds(30);
    util::timing().auth_check_interval = std::chrono::milliseconds(60);
    util::init_logging_in(home_.state_dir() / "com.tavrelund.connect");
    util::app_log().set_level(spdlog::level::debug);  // the check's Debug records are scanned too
    fake_ = std::make_unique<testsupport::FakeApp>();
    handle_ = std::shared_ptr<testsupport::FakeApp>(fake_.get(), [](auto*) {});  // the test owns it
    set_config(server_.url(), kOnPrem, "ACCESS-SECRET-old", "REFRESH-SECRET-old", "ann");
    app::start_held_pairing_links(fake_->pairings(),
                                  handle_);  // as the setup step does once it stored the config
  }

  // Starts over with a shell as the program builds it, before its setup step has run: the
  // default configuration, and pairing links held.
  void start_before_setup() {
    new_events();
    handle_.reset();
    fake_.reset();
    seen_ = 0;
    fake_ = std::make_unique<testsupport::FakeApp>(app::default_config(),
                                                   std::vector<model::Workflow>{});
    handle_ = std::shared_ptr<testsupport::FakeApp>(fake_.get(), [](auto*) {});
  }

  void TearDown() override {
    new_events();  // collects everything sent
    handle_.reset();
    fake_.reset();
    const std::string log = log_text();
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    EXPECT_EQ(sent_events_.find("SECRET"), std::string::npos) << sent_events_;
    util::app_log().set_level(spdlog::level::info);
    util::timing() = util::Timing{};
  }

  void set_config(std::string server, std::string api_base, std::optional<std::string> token,
                  std::optional<std::string> refresh, std::optional<std::string> username) {
    auto config = fake_->state().config.lock();
    (*config)->server_url = std::move(server);
    (*config)->api_base = std::move(api_base);
    (*config)->auth_token = std::move(token);
    (*config)->refresh_token = std::move(refresh);
    (*config)->username = std::move(username);
    (*config)->client_id = kClientId;
  }

  model::AppConfig config() {
    auto config = fake_->state().config.lock();
    return **config;
  }

  void poison_config() {
    try {
      auto guard = fake_->state().config.lock();
      throw std::runtime_error("a task failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }

  // Runs one coroutine to its end on the shell's runtime.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::promise<T> promise;
    auto answer = promise.get_future();
    asio::co_spawn(fake_->runtime().io(), std::move(task),
                   [&promise](std::exception_ptr error, T value) {
                     if (error) {
                       promise.set_exception(error);
                     } else {
                       promise.set_value(std::move(value));
                     }
                   });
    return answer.get();
  }
  void run(asio::awaitable<void> task) {
    std::promise<void> promise;
    auto answer = promise.get_future();
    asio::co_spawn(fake_->runtime().io(), std::move(task), [&promise](std::exception_ptr error) {
      if (error) {
        promise.set_exception(error);
      } else {
        promise.set_value();
      }
    });
    answer.get();
  }

  std::string log_text() {
    util::app_log().flush();
    return testsupport::read_file(util::log_file_path());
  }
  bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }
  // For lines a task writes after the event a test waits for.
  bool wait_logged(const std::string& line) {
    const auto end = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (!logged(line)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::size_t log_mark() { return log_text().size(); }
  std::string log_after(std::size_t mark) { return log_text().substr(mark); }

  // The events sent since the last call.
  std::vector<testsupport::RecordedEvent> new_events() {
    auto recorded = fake_->events();
    sent_events_.clear();
    for (auto& e : recorded) sent_events_ += e.name + " " + e.payload.dump() + "\n";
    std::vector<testsupport::RecordedEvent> fresh(recorded.begin() + seen_, recorded.end());
    seen_ = recorded.size();
    return fresh;
  }

  // Waits until `count` events beyond those already taken by new_events() have been sent.
  bool wait_for_new_events(std::size_t count,
                           std::chrono::milliseconds timeout = testsupport::kEventLimit) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (fake_->events().size() < seen_ + count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::string tokens_file() { return testsupport::read_file(home_.config_dir() / "tokens.json"); }

  // Ways a new session cannot be stored, each beside the session an earlier run stored (the one
  // in memory). `attempt` tries to store a new one and answers its failure text (none: stored).
  // Each time the program keeps what it had, in memory and for the next start, and leaves no
  // temporary file; the write's error is the failure text.
  using StoreAttempt = std::function<std::optional<std::string>()>;
  void expect_unstored_sessions_change_nothing(const StoreAttempt& attempt) {
    namespace fs = std::filesystem;
    const model::AppConfig before = config();
    {
      SCOPED_TRACE("tokens.json written, config.json cannot take its place: tokens put back");
      fs::create_directories(home_.config_dir() / "config.json" / "inside");
      testsupport::write_file(home_.config_dir() / "tokens.json", token_bytes(before));
      expect_unstored(attempt, before, "Is a directory (os error 21)", false);
      fs::remove_all(home_.config_dir());
    }
    {
      SCOPED_TRACE("tokens.json cannot be written: config.json left as it was");
      store_on_disk(before);
      fs::create_directories(home_.config_dir() / "tokens.json.tmp" / "inside");
      expect_unstored(attempt, before,
                      "Failed to write tokens tmp file: Is a directory (os error 21)", true);
      fs::remove_all(home_.config_dir());
    }
  }
  // The same with the configuration folder on a full volume; false when none can be mounted.
  bool expect_full_folder_changes_nothing(const StoreAttempt& attempt) {
    const model::AppConfig before = config();
    SmallVolume volume(home_.config_dir(), 64 * 1024);
    if (!volume.ok()) return false;
    store_on_disk(before);
    {
      std::ofstream filler(home_.config_dir() / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size()) && filler.flush()) {
      }
    }
    expect_unstored(attempt, before, "No space left on device (os error 28)", true);
    return true;
  }

  static std::string token_bytes(const model::AppConfig& c) {
    return app::stored_tokens_text({c.auth_token, c.refresh_token});
  }
  void store_on_disk(const model::AppConfig& c) {
    testsupport::write_file(home_.config_dir() / "config.json", app::config_file_form(c));
    testsupport::write_file(home_.config_dir() / "tokens.json", token_bytes(c));
  }
  void expect_unstored(const StoreAttempt& attempt, const model::AppConfig& before,
                       const std::string& expected_failure, bool config_on_disk) {
    auto failure = attempt();
    ASSERT_TRUE(failure) << "stored";
    EXPECT_EQ(*failure, expected_failure);
    auto now = config();
    EXPECT_EQ(now.server_url, before.server_url);
    EXPECT_EQ(now.auth_token, before.auth_token);
    EXPECT_EQ(now.refresh_token, before.refresh_token);
    EXPECT_EQ(tokens_file(), token_bytes(before));
    for (const auto& e : std::filesystem::directory_iterator(home_.config_dir())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".tavrelund-")) << e.path();
    }
    if (!config_on_disk) return;
    EXPECT_EQ(testsupport::read_file(home_.config_dir() / "config.json"),
              app::config_file_form(before));
    auto next_start = app::load_config();
    EXPECT_EQ(next_start.server_url, before.server_url);
    EXPECT_EQ(next_start.auth_token, before.auth_token);
    EXPECT_EQ(next_start.refresh_token, before.refresh_token);
  }

  testsupport::TempHome home_;
  FakeServer server_;
  std::unique_ptr<testsupport::FakeApp> fake_;
  std::shared_ptr<testsupport::FakeApp> handle_;  // the shell's ports, not owning
  std::string sent_events_;
  std::size_t seen_ = 0;
};

}  // namespace sessiontest
