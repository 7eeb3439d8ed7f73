#pragma once
// The page's workflow commands, as plain functions on the shared state: list, create, delete,
// pause/resume, and each workflow's running state and recent activity. Every failure here is
// the text the page receives.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "shell/app_handle.hpp"
#include "workflow/workflow.hpp"

namespace app {

std::expected<std::vector<workflow::WorkflowConfig>, std::string> get_workflows(AppState& state);

// Creates the workflow's folders, starts watching it (whatever its stored active flag says),
// appends it and writes workflows.json. Answers the configuration as read.
std::expected<workflow::WorkflowConfig, std::string> create_workflow(
    AppState& state, const shell::AppHandlePtr& app, workflow::WorkflowConfig config);

// Stops and removes every workflow with the id; no such workflow is no failure.
std::expected<void, std::string> delete_workflow(AppState& state, const std::string& id);

// Pauses a running workflow or resumes a paused one; both active flags follow.
std::expected<workflow::WorkflowStatus, std::string> toggle_workflow(AppState& state,
                                                                     const shell::AppHandlePtr& app,
                                                                     const std::string& id);

std::expected<std::optional<workflow::WorkflowStatus>, std::string> get_workflow_status(
    AppState& state, const std::string& id);

std::expected<std::vector<workflow::ActivityEntry>, std::string> get_workflow_activity(
    AppState& state, const std::string& id);

}  // namespace app
