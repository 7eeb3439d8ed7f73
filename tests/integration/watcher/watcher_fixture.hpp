#pragma once
// Shared pieces of the watcher tests: captured log lines, short timing, a workflow on temp folders,
// the fake engine port.

#include <gtest/gtest.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/workflow.hpp"
#include "support/fake_engine_port.hpp"
#include "support/test_support.hpp"
#include "support/workflow_fixture.hpp"
#include "util/log.hpp"
#include "util/timing.hpp"

namespace watchertest {

using namespace std::chrono_literals;

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

// Records every line of the watcher's log target while it lives.
class LogCapture {
 public:
  // Made before any watcher thread runs and dropped after they have all ended: the logger's list
  // of sinks is not guarded.
  LogCapture() : sink_(std::make_shared<CaptureSink>()) {
    auto& logger = util::watcher_log();
    logger.sinks().push_back(sink_);
    logger.set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    auto& logger = util::watcher_log();
    auto& sinks = logger.sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger.set_level(spdlog::level::info);
  }

  std::vector<LogLine> lines() const { return sink_->lines(); }
  bool has(spdlog::level::level_enum level, const std::string& text) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const LogLine& l) { return l.level == level && l.text == text; });
  }
  bool contains(const std::string& part) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const LogLine& l) { return l.text.find(part) != std::string::npos; });
  }
  std::size_t count(const std::string& text) const {
    auto all = lines();
    return std::count_if(all.begin(), all.end(), [&](const LogLine& l) { return l.text == text; });
  }
  bool wait_for(const std::string& text,
                std::chrono::milliseconds timeout = testsupport::kEventLimit) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (contains(text)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Until the exact line has been logged `n` times.
  bool wait_for_count(const std::string& text, std::size_t n,
                      std::chrono::milliseconds timeout = 10s) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (count(text) >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

// Short intervals for the life of a test; the previous ones come back afterwards.
class ShortTiming {
 public:
  ShortTiming() : saved_(util::timing()) {
    auto& t = util::timing();
    t.initial_scan_delay = 20ms;
    t.periodic_scan_interval = 60s;
    t.size_stability_wait = 50ms;
    t.job_poll_interval = 5ms;
    t.retry_after_unit = 1ms;
  }
  ~ShortTiming() { util::timing() = saved_; }

 private:
  util::Timing saved_;
};

using testsupport::folder_config;

using testsupport::wait_until_released;

// Ends the fake port on this thread once no watcher or task holds it any more: its runtime must
// never be stopped from one of its own threads. A port still held after the limit (the test has
// failed) is let go of without being ended.
inline void end_engine(std::shared_ptr<testsupport::FakeEnginePort>& engine) {
  if (!engine) return;
  // A runtime that the test stopped, as a quit does, holds its waiting tasks until they are
  // dropped.
  if (engine->runtime().stopping()) engine->stop();
  if (!wait_until_released(engine)) {
    ADD_FAILURE() << "the fake engine port is still held";
    new auto(std::move(engine));
    return;
  }
  engine.reset();
}

// The hidden temporary name that the process `pid` writes a file under.
inline std::string temp_name(long pid, int n = 0) {
  return ".tavrelund-" + std::to_string(pid) + "-" + std::to_string(n) + ".part";
}

// The id of a process that has ended: it names no process now.
inline pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// A running process, ended with the test: another instance of this program (a copy of the test
// program, waiting) or some other program.
class RunningProcess {
 public:
  static RunningProcess instance() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
    return RunningProcess(pid);
  }
  static RunningProcess other_program() {
    pid_t pid = -1;
    char sleep[] = "sleep", seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    ::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ);
    return RunningProcess(pid);
  }
  RunningProcess(RunningProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ~RunningProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  explicit RunningProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace watchertest
