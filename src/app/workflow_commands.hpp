#pragma once
// The page's workflow commands, as plain functions on the shared state: list, create, delete,
// pause/resume, and each workflow's running state and recent activity. Every failure here is
// the text the page receives.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "model/app_state.hpp"
#include "model/workflow.hpp"
#include "watcher/engine_port.hpp"

namespace app {

std::expected<std::vector<model::WorkflowConfig>, std::string> get_workflows(
    model::AppState& state);

// Creates the workflow's folders, starts watching it (whatever its stored active flag says),
// appends it and writes workflows.json. Answers the configuration as read. `port` serves its
// watcher.
std::expected<model::WorkflowConfig, std::string> create_workflow(
    model::AppState& state, const watcher::EnginePortPtr& port, model::WorkflowConfig config);

// Stops and removes every workflow with the id; no such workflow is no failure.
std::expected<void, std::string> delete_workflow(model::AppState& state, const std::string& id);

// Pauses a running workflow or resumes a paused one; both active flags follow.
std::expected<model::WorkflowStatus, std::string> toggle_workflow(
    model::AppState& state, const watcher::EnginePortPtr& port, const std::string& id);

std::expected<std::optional<model::WorkflowStatus>, std::string> get_workflow_status(
    model::AppState& state, const std::string& id);

std::expected<std::vector<model::ActivityEntry>, std::string> get_workflow_activity(
    model::AppState& state, const std::string& id);

}  // namespace app
