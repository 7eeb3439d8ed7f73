#pragma once
// A responder that keeps the one answer of a command call, and a helper to make calls.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "shell/command_call.hpp"
#include "support/test_support.hpp"

namespace testsupport {

class RecordingResponder : public shell::Responder {
 public:
  void resolve(const nlohmann::ordered_json& value) override { store(true, value.dump()); }
  void reject(const std::string& error) override { store(false, error); }

  // Waits for the answer: (ok, compact JSON of the value or the error text).
  std::optional<std::pair<bool, std::string>> wait(
      std::chrono::milliseconds timeout = testsupport::kEventLimit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
    return answer_;
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void store(bool ok, std::string text) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (!answer_) answer_.emplace(ok, std::move(text));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::pair<bool, std::string>> answer_;
  int count_ = 0;
};

}  // namespace testsupport
