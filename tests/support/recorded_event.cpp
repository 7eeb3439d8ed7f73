#include "support/recorded_event.hpp"

#include <algorithm>

namespace testsupport {

void RecordedEvents::add(RecordedEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordedEvents::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordedEvents::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& e : events_) names.push_back(e.name);
  return names;
}

bool RecordedEvents::wait_for(const std::string& name, std::size_t count,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               events_.begin(), events_.end(), [&](auto& e) { return e.name == name; })) >= count;
  });
}

}  // namespace testsupport
