#include "watcher/engine_events.hpp"

#include <fmt/format.h>

namespace watcher {

void emit_event(EngineHost& host, const std::string& event, std::string_view payload) {
  host.emit(event, payload);
}

std::string json_text(const nlohmann::json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string file_payload(std::string_view file_name, std::string_view workflow_id) {
  return json_text({{"fileName", file_name}, {"workflowId", workflow_id}});
}

void emit_processing_finished(EngineHost& host, std::string_view workflow_id,
                              std::string_view file_name) {
  emit_event(host, "processing-finished", file_payload(file_name, workflow_id));
}

void record_activity(EngineHost& host, const std::string& workflow_id, model::ActivityEntry entry) {
  host.record_activity(workflow_id, std::move(entry));
  emit_event(host, "workflow-updated", workflow_id);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace watcher
