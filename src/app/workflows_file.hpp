#pragma once
// workflows.json: the stored configuration of every workflow, beside config.json. Read once at
// start; rewritten whole on every create, delete and toggle.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "model/workflow.hpp"

namespace app {

// The path of workflows.json (empty when the platform knows no folder for it). Creates nothing.
std::filesystem::path workflows_file_path();

// The workflows of the file, each with empty activity, zeroed counters and its running flag equal
// to its stored flag. A missing, unreadable or malformed file gives an empty list, silently.
std::vector<model::Workflow> load_workflows();

// The file's layout: indented by two spaces per level, "[]" for no workflows.
std::string workflows_file_text(const std::vector<model::Workflow>& workflows);

// Writes the file owner-only through a temporary file; answers the failure's text. The caller holds
// the workflows lock. A file that existed but could not be read at start is first kept beside it as
// workflows.json.unreadable (one Error line names it); until it is kept, nothing is written.
std::expected<void, std::string> persist_workflows(const std::vector<model::Workflow>& workflows);

}  // namespace app
