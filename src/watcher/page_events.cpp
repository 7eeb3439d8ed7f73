/*
 * Builds the JSON payloads for page events and sends them through the engine host.
 */
#include "watcher/page_events.hpp"

#include <nlohmann/json.hpp>

#include "util/json_write.hpp"

namespace watcher {

void emit_event(EngineHost& host, const std::string& event, std::string_view payload) {
  host.emit(event, payload);
}

std::string file_payload(std::string_view file_name, std::string_view workflow_id) {
  // nlohmann::json keeps object keys sorted, so fileName comes before workflowId in the text.
  return util::json::compact(nlohmann::json{{"fileName", file_name}, {"workflowId", workflow_id}});
}

void emit_processing_finished(EngineHost& host, std::string_view workflow_id,
                              std::string_view file_name) {
  emit_event(host, "processing-finished", file_payload(file_name, workflow_id));
}

}  // namespace watcher
