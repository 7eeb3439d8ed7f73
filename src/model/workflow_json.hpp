#pragma once
// The JSON forms of the workflow model. Every writer lists its keys in one fixed order; write the
// values compact with util::json::compact.

#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/workflow.hpp"
#include "util/json_record.hpp"

namespace model {

// Read with util::json::read_text<WorkflowConfig>(text) or util::json::read<WorkflowConfig>(v).
const util::json::Record<WorkflowConfig>& json_record(std::type_identity<WorkflowConfig>);

// id, name, channelName, channelId, folderIn, folderOut, folderOriginals, folderError,
// keepOriginals, autoCleanDays, active, recursive.
nlohmann::ordered_json config_json(const WorkflowConfig& config);
// The stored configurations of the list, in list order.
nlohmann::ordered_json config_list_json(const std::vector<Workflow>& workflows);
// active, processedToday, errorsToday, lastActivity (time text or null).
nlohmann::ordered_json status_json(const WorkflowStatus& status);
// Each entry: timestamp, filename, success, message, sizeIn, sizeOut.
nlohmann::ordered_json activity_list_json(const std::vector<ActivityEntry>& activity);

}  // namespace model
