/*
 * Thin helpers that send the engine's events through its port and build the small JSON payload for
 * file events.
 */
#include "watcher/engine_events.hpp"

#include <nlohmann/json.hpp>

#include "util/json_write.hpp"

namespace watcher {

void emit_event(EnginePort& port, const std::string& event, std::string_view payload) {
  port.emit(event, payload);
}

std::string file_payload(std::string_view file_name, std::string_view workflow_id) {
  return util::json::compact(nlohmann::json{{"fileName", file_name}, {"workflowId", workflow_id}});
}

void emit_processing_finished(EnginePort& port, std::string_view workflow_id,
                              std::string_view file_name) {
  // The workflow id comes first here but second among file_payload's parameters; the JSON keys
  // name each value.
  emit_event(port, "processing-finished", file_payload(file_name, workflow_id));
}

}  // namespace watcher
