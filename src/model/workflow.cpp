#include "model/workflow.hpp"

namespace model {

void Workflow::add_activity(ActivityEntry entry) {
  // 32-bit counters wrap past their maximum
  if (entry.success) {
    ++status.processed_today;
  } else {
    ++status.errors_today;
  }
  status.last_activity = entry.timestamp;
  activity.insert(activity.begin(), std::move(entry));
  if (activity.size() > kMaxActivityEntries) activity.resize(kMaxActivityEntries);
}

}  // namespace model
