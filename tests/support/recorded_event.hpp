#pragma once
// An event a fake received, as the page would: its name and its payload; and the events a fake
// keeps in order, with a wait for them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

class RecordedEvents {
 public:
  void add(RecordedEvent event);
  std::vector<RecordedEvent> all() const;
  std::vector<std::string> names() const;
  // Waits until an event of that name has been sent `count` times; false on time-out.
  bool wait_for(const std::string& name, std::size_t count,
                std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace testsupport
