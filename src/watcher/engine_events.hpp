#pragma once
// The hotfolder engine's events to the page.

#include <string>
#include <string_view>

#include "watcher/engine_port.hpp"

namespace watcher {

// Emits an event whose payload is a plain text; a failed emission is ignored.
void emit_event(EnginePort& port, const std::string& event, std::string_view payload);

// "processing-finished" with {"fileName","workflowId"}.
void emit_processing_finished(EnginePort& port, std::string_view workflow_id,
                              std::string_view file_name);

// {"fileName":..,"workflowId":..}
std::string file_payload(std::string_view file_name, std::string_view workflow_id);

}  // namespace watcher
