#include "watcher/activity_entries.hpp"

#include "watcher/page_events.hpp"

namespace watcher {

void record_activity(EngineHost& host, const std::string& workflow_id, model::ActivityEntry entry) {
  host.record_activity(workflow_id, std::move(entry));
  emit_event(host, "workflow-updated", workflow_id);
}

}  // namespace watcher
