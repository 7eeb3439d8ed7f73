#pragma once
// A recording stand-in for the program's side of the hotfolder engine: a real runtime and transfer
// driver, the events and activity entries the engine sent, and a session and token renewal the
// test sets.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api_client/session.hpp"
#include "api_client/transfer_driver.hpp"
#include "support/recorded_event.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"
#include "watcher/engine_port.hpp"

namespace testsupport {

class FakeEnginePort : public watcher::EnginePort {
 public:
  explicit FakeEnginePort(api_client::Session session = {}) : session_(std::move(session)) {}
  ~FakeEnginePort() override { stop(); }

  // Ends as the core does: no task runs, the transfers end, the tasks are dropped. Never on one
  // of its runtime's threads; a second call does nothing.
  void stop();

  util::Runtime& runtime() override { return runtime_; }
  void emit(const std::string& event, std::string_view payload) override;
  // The session set, carried by this port's transfer driver.
  std::expected<api_client::Session, std::string> session() override;
  // With a refresh token, asks the rejected session's server for a new access token (a real
  // request) and keeps it in the session, as the program does; without one, answers the failure
  // text set with it and sends nothing.
  asio::awaitable<std::expected<std::string, std::string>> refresh_token(
      const api_client::Session& rejected) override;
  void record_activity(const std::string& workflow_id, model::ActivityEntry entry) override;
  // The folders set, none at first.
  std::expected<std::vector<std::string>, std::string> input_folders() override;

  // Test controls.
  void set_session(std::expected<api_client::Session, std::string> session);
  void set_refresh_token(std::optional<std::string> token, std::string failure_text = {});
  // The input folders of the workflows beside the one under test.
  void set_input_folders(std::expected<std::vector<std::string>, std::string> folders);
  std::vector<RecordedEvent> events() const { return events_.all(); }
  std::vector<std::string> event_names() const { return events_.names(); }
  // Waits until an event of that name has been sent `count` times; false on time-out.
  bool wait_for_event(const std::string& name, std::size_t count = 1,
                      std::chrono::milliseconds timeout = kEventLimit) const {
    return events_.wait_for(name, count, timeout);
  }
  // The entries recorded for the workflow, newest first.
  std::vector<model::ActivityEntry> activity(const std::string& workflow_id) const;

 private:
  mutable std::mutex mutex_;
  std::expected<api_client::Session, std::string> session_;
  std::optional<std::string> refresh_token_;
  std::string refresh_failure_;
  RecordedEvents events_;
  std::map<std::string, std::vector<model::ActivityEntry>> activity_;
  std::expected<std::vector<std::string>, std::string> input_folders_;
  api_client::TransferDriver transfers_;
  util::Runtime runtime_{4, 4};  // last: its threads stop first
};

}  // namespace testsupport
