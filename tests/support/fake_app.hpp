#pragma once
// A recording stand-in for the shell's ports, beside a real core (runtime and state); events kept
// in order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_shell.hpp"
#include "app/core_parts.hpp"
#include "model/app_state.hpp"
#include "support/recorded_event.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace testsupport {

class FakeApp : public app::AppShell {
 public:
  FakeApp() : core_(std::make_shared<app::AppCore>()) {}
  FakeApp(model::AppConfig config, std::vector<model::Workflow> workflows)
      : core_(std::make_shared<app::AppCore>(std::move(config), std::move(workflows))) {}
  ~FakeApp() override;

  // The app's own side, which the program makes beside the shell, and its parts.
  app::AppCore& core() { return *core_; }
  const app::AppCorePtr& shared_core() const { return core_; }
  app::SessionSource session() { return app::session_source(*core_); }
  app::Pairings pairings() { return app::pairings(*core_); }
  watcher::EnginePortPtr engine_port(app::EventShellPtr shell) {
    return app::engine_port(*core_, std::move(shell));
  }
  model::AppState& state() { return core_->state; }
  util::Runtime& runtime() { return core_->runtime; }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void listen(const std::string& event, std::function<void(const std::string&)> handler) override;
  void focus_main_window() override;
  // Keeps the question; answered by answer_confirm(), or at once when an automatic answer is set.
  void confirm(shell::ConfirmRequest request, shell::ConfirmAnswer answer) override;
  std::expected<std::vector<std::string>, std::string> launch_links() override { return links_; }
  std::string package_version() override { return "1.0.3"; }
  void restart() override;
  shell::Updater* updater() override { return updater_; }

  // Test controls.
  void set_launch_links(std::expected<std::vector<std::string>, std::string> links) {
    links_ = std::move(links);
  }
  void set_updater(shell::Updater* updater) { updater_ = updater; }
  void deliver(const std::string& event, const std::string& payload);  // as the shell would
  // Lets go of the listeners, as the shell does when its event loop ends.
  void end_event_loop();
  std::vector<RecordedEvent> events() const { return events_.all(); }
  std::vector<std::string> event_names() const { return events_.names(); }
  // Waits until an event of that name has been sent `count` times; false on time-out.
  bool wait_for_event(const std::string& name, std::size_t count = 1,
                      std::chrono::milliseconds timeout = kEventLimit) const {
    return events_.wait_for(name, count, timeout);
  }
  // Every question asked so far, in order.
  std::vector<shell::ConfirmRequest> confirm_requests() const;
  bool wait_for_confirm(std::size_t count = 1,
                        std::chrono::milliseconds timeout = kEventLimit) const;
  // Answers the oldest open question, as a click on one of its choices would; false when none
  // is open.
  bool answer_confirm(bool yes);
  void set_confirm_auto_answer(std::optional<bool> yes);
  int focus_requests() const;
  int restarts() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  RecordedEvents events_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners_;
  std::expected<std::vector<std::string>, std::string> links_{std::vector<std::string>{}};
  shell::Updater* updater_ = nullptr;
  std::vector<shell::ConfirmRequest> confirm_requests_;
  std::deque<shell::ConfirmAnswer> open_confirms_;
  std::optional<bool> confirm_auto_answer_;
  int focus_requests_ = 0;
  int restarts_ = 0;
  std::shared_ptr<app::AppCore> core_;  // last: its runtime's threads stop first
};

}  // namespace testsupport
