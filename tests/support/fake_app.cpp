/*
 * Records what the core sends through the shell's ports and lets a test play the shell's side.
 * Events go into a recorded list, listeners are kept per event name and called by deliver(), and
 * confirm questions wait in a queue until answer_confirm() or an automatic answer settles them.
 * One mutex guards the listeners, counters and confirm lists, and the condition variable wakes
 * wait_for_confirm() when a question arrives. Handlers and answers are called only after the lock
 * is released, so they can call back into this object without deadlock.
 */
#include "support/fake_app.hpp"

namespace testsupport {

FakeApp::~FakeApp() {
  // The runtime is stopped before the open answers are cleared, so no task is running while they
  // are dropped.
  core_->runtime.stop();
  // An unanswered question holds a waiting task, which goes with the runtime's queue.
  open_confirms_.clear();
  core_->stop();
}

void FakeApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  events_.add({event, payload});
}

void FakeApp::listen(const std::string& event, std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  listeners_[event].push_back(std::move(handler));
}

void FakeApp::deliver(const std::string& event, const std::string& payload) {
  // Handlers are copied under the lock and called outside it, so a handler may call listen()
  // without deadlocking; handlers added during delivery are not called this round.
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (auto it = listeners_.find(event); it != listeners_.end()) handlers = it->second;
  }
  for (auto& h : handlers) h(payload);
}

void FakeApp::end_event_loop() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

void FakeApp::focus_main_window() {
  std::lock_guard lock(mutex_);
  ++focus_requests_;
}

void FakeApp::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
  changed_.notify_all();
}

void FakeApp::confirm(shell::ConfirmRequest request, shell::ConfirmAnswer answer) {
  std::optional<bool> now;
  {
    std::lock_guard lock(mutex_);
    confirm_requests_.push_back(std::move(request));
    now = confirm_auto_answer_;
    // With an automatic answer set, the answer is not kept and is called below once the lock is
    // free.
    if (!now) open_confirms_.push_back(std::move(answer));
    // Notifies for auto-answered questions too, so wait_for_confirm() counts every request.
    changed_.notify_all();
  }
  if (now) answer(*now);
}

std::vector<shell::ConfirmRequest> FakeApp::confirm_requests() const {
  std::lock_guard lock(mutex_);
  return confirm_requests_;
}

bool FakeApp::wait_for_confirm(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups; a count of 0 returns true at once.
  return changed_.wait_for(lock, timeout, [&] { return confirm_requests_.size() >= count; });
}

bool FakeApp::answer_confirm(bool yes) {
  shell::ConfirmAnswer answer;
  {
    std::lock_guard lock(mutex_);
    if (open_confirms_.empty()) return false;
    // Oldest first, in the order confirm() queued them.
    answer = std::move(open_confirms_.front());
    open_confirms_.pop_front();
  }
  answer(yes);
  return true;
}

void FakeApp::set_confirm_auto_answer(std::optional<bool> yes) {
  std::lock_guard lock(mutex_);
  confirm_auto_answer_ = yes;
}

int FakeApp::focus_requests() const {
  std::lock_guard lock(mutex_);
  return focus_requests_;
}

int FakeApp::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

}  // namespace testsupport
