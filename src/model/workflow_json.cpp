/*
 * Builds the JSON forms of the workflow model: a record that maps each WorkflowConfig member to
 * its key for reading, and writers that build ordered_json for configurations, status and
 * activity. Because ordered_json keeps keys in insertion order, the order of the assignments in
 * each writer is the order written. config_list_json reuses config_json for each workflow. The
 * time values go through util::rfc3339_text, and an empty optional becomes null.
 */
#include "model/workflow_json.hpp"

#include "util/time_text.hpp"

namespace model {

namespace {

// An empty optional is written as null rather than left out, so every activity entry carries all
// six keys.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

const util::json::Record<WorkflowConfig>& json_record(std::type_identity<WorkflowConfig>) {
  using namespace util::json;
  // Built once, on the first call, and then shared by reference. Every key is required except
  // "recursive", which is defaulted, so a stored configuration without it still reads.
  static const Record<WorkflowConfig> record{
      "WorkflowConfig",
      {
          required_field("id", &WorkflowConfig::id),
          required_field("name", &WorkflowConfig::name),
          required_field("channelName", &WorkflowConfig::channel_name),
          required_field("channelId", &WorkflowConfig::channel_id),
          required_field("folderIn", &WorkflowConfig::folder_in),
          required_field("folderOut", &WorkflowConfig::folder_out),
          required_field("folderOriginals", &WorkflowConfig::folder_originals),
          required_field("folderError", &WorkflowConfig::folder_error),
          required_field("keepOriginals", &WorkflowConfig::keep_originals),
          required_field("autoCleanDays", &WorkflowConfig::auto_clean_days),
          required_field("active", &WorkflowConfig::active),
          defaulted_field("recursive", &WorkflowConfig::recursive),
      }};
  return record;
}

nlohmann::ordered_json config_json(const WorkflowConfig& c) {
  // Keep these assignments in the same order as the record above and the header's list, since that
  // order is the written key order.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["channelName"] = c.channel_name;
  j["channelId"] = c.channel_id;
  j["folderIn"] = c.folder_in;
  j["folderOut"] = c.folder_out;
  j["folderOriginals"] = c.folder_originals;
  j["folderError"] = c.folder_error;
  j["keepOriginals"] = c.keep_originals;
  j["autoCleanDays"] = c.auto_clean_days;
  j["active"] = c.active;
  j["recursive"] = c.recursive;
  return j;
}

nlohmann::ordered_json config_list_json(const std::vector<Workflow>& workflows) {
  // An explicit array, so no workflows gives [] rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& w : workflows) list.push_back(config_json(w.config));
  return list;
}

nlohmann::ordered_json status_json(const WorkflowStatus& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["active"] = s.active;
  j["processedToday"] = s.processed_today;
  j["errorsToday"] = s.errors_today;
  // Null until the first add_activity has set a time.
  j["lastActivity"] = s.last_activity ? nlohmann::ordered_json(util::rfc3339_text(*s.last_activity))
                                      : nlohmann::ordered_json(nullptr);
  return j;
}

// Entries are written in vector order, which add_activity keeps newest first.
nlohmann::ordered_json activity_list_json(const std::vector<ActivityEntry>& activity) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : activity) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["timestamp"] = util::rfc3339_text(e.timestamp);
    j["filename"] = e.filename;
    j["success"] = e.success;
    j["message"] = e.message;
    j["sizeIn"] = or_null(e.size_in);
    j["sizeOut"] = or_null(e.size_out);
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace model
