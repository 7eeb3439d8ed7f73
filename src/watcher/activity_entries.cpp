#include "watcher/activity_entries.hpp"

#include "util/shown_text.hpp"
#include "watcher/engine_events.hpp"

namespace watcher {

void record_activity(EnginePort& port, const std::string& workflow_id, model::ActivityEntry entry) {
  // Kept with the workflow and sent to the page at every update: the error note keeps the rest.
  entry.message = util::shown_text(entry.message);
  port.record_activity(workflow_id, std::move(entry));
  emit_event(port, "workflow-updated", workflow_id);
}

}  // namespace watcher
