#pragma once
// The hotfolder engine's entries in a workflow's activity list.

#include <string>

#include "model/workflow.hpp"
#include "watcher/engine_port.hpp"

namespace watcher {

// Adds the entry, its message cut to util::shown_text, to the workflow under the workflows lock,
// then emits "workflow-updated" with the id, also when the workflow is gone or the lock poisoned
// (the entry is then dropped).
void record_activity(EnginePort& port, const std::string& workflow_id, model::ActivityEntry entry);

}  // namespace watcher
