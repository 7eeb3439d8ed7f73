/*
 * Gives the engine a real runtime and transfer driver, records the events and activity entries it
 * sends, and hands it a session and token renewal that the test sets. One mutex guards the
 * session, refresh settings, activity and folders. session() returns a copy wired to this port's
 * driver, and refresh_token() uses that same driver and writes the new access token back, so later
 * session() calls carry it.
 */
#include "support/fake_engine_port.hpp"

#include "api_client/auth.hpp"

namespace testsupport {

void FakeEnginePort::stop() {
  // Stopping the runtime first means no task is running while the transfers end and the queued
  // tasks are dropped.
  runtime_.stop();
  transfers_.stop();
  runtime_.drop_tasks();
}

void FakeEnginePort::emit(const std::string& event, std::string_view payload) {
  // The payload is stored as a JSON string value, not parsed.
  events_.add({event, nlohmann::ordered_json(std::string(payload))});
}

std::expected<api_client::Session, std::string> FakeEnginePort::session() {
  std::lock_guard lock(mutex_);
  auto session = session_;
  // Only a held session gets the driver; an error passes through unchanged.
  if (session) session->transfers = &transfers_;
  return session;
}

asio::awaitable<std::expected<std::string, std::string>> FakeEnginePort::refresh_token(
    const api_client::Session& rejected) {
  std::optional<std::string> refresh_token;
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    refresh_token = refresh_token_;
    failure = refresh_failure_;
  }
  // No token: no request, and the failure text set with it, empty by default.
  if (!refresh_token) co_return std::unexpected(failure);
  auto token = co_await api_client::refresh_access_token(transfers_, rejected.server_url,
                                                         rejected.api_base, *refresh_token);
  // A failed request leaves the stored session untouched.
  if (!token) co_return token;
  std::lock_guard lock(mutex_);
  // When the session is an error, the token is still returned but not kept.
  if (session_) session_->access_token = *token;
  co_return token;
}

void FakeEnginePort::record_activity(const std::string& workflow_id, model::ActivityEntry entry) {
  std::lock_guard lock(mutex_);
  auto& list = activity_[workflow_id];
  // Newest entries go in front and those past kMaxActivityEntries are cut from the end, so at the
  // limit each new entry drops the oldest.
  list.insert(list.begin(), std::move(entry));
  if (list.size() > model::kMaxActivityEntries) list.resize(model::kMaxActivityEntries);
}

std::expected<std::vector<std::string>, std::string> FakeEnginePort::input_folders() {
  std::lock_guard lock(mutex_);
  return input_folders_;
}

void FakeEnginePort::set_input_folders(
    std::expected<std::vector<std::string>, std::string> folders) {
  std::lock_guard lock(mutex_);
  input_folders_ = std::move(folders);
}

void FakeEnginePort::set_session(std::expected<api_client::Session, std::string> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

void FakeEnginePort::set_refresh_token(std::optional<std::string> token, std::string failure_text) {
  std::lock_guard lock(mutex_);
  refresh_token_ = std::move(token);
  refresh_failure_ = std::move(failure_text);
}

std::vector<model::ActivityEntry> FakeEnginePort::activity(const std::string& workflow_id) const {
  std::lock_guard lock(mutex_);
  // find() rather than operator[], so asking about an unknown workflow adds no entry and returns
  // an empty list.
  auto found = activity_.find(workflow_id);
  return found == activity_.end() ? std::vector<model::ActivityEntry>{} : found->second;
}

}  // namespace testsupport
