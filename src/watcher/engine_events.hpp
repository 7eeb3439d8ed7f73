#pragma once
// The hotfolder engine's events to the page and its entries in a workflow's activity list.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/workflow.hpp"
#include "watcher/engine_host.hpp"

namespace watcher {

// Emits an event whose payload is a plain text; a failed emission is ignored.
void emit_event(EngineHost& host, const std::string& event, std::string_view payload);

// "processing-finished" with {"fileName","workflowId"}.
void emit_processing_finished(EngineHost& host, std::string_view workflow_id,
                              std::string_view file_name);

// The compact JSON text of an object, keys in sorted byte order, for JSON-text payloads.
std::string json_text(const nlohmann::json& object);

// {"fileName":..,"workflowId":..}
std::string file_payload(std::string_view file_name, std::string_view workflow_id);

// Adds the entry to the workflow under the workflows lock, then emits "workflow-updated" with
// the id, also when the workflow is gone or the lock poisoned (the entry is then dropped).
void record_activity(EngineHost& host, const std::string& workflow_id, model::ActivityEntry entry);

// "512 B", "1.2 KB", "3.4 MB".
std::string size_text(std::uint64_t bytes);

}  // namespace watcher
