#include "watcher/activity_entries.hpp"

#include "watcher/engine_events.hpp"

namespace watcher {

void record_activity(EnginePort& port, const std::string& workflow_id, model::ActivityEntry entry) {
  port.record_activity(workflow_id, std::move(entry));
  emit_event(port, "workflow-updated", workflow_id);
}

}  // namespace watcher
