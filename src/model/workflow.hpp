#pragma once
// The workflow model: stored configuration, running status, activity and watcher state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/utc_time.hpp"

namespace watcher {
// What watching keeps in a workflow. Only the watcher defines it; the rest of the program only
// holds it, so its content stays the watcher's own.
struct WorkflowWatch;
}  // namespace watcher

namespace model {

struct WorkflowConfig {
  std::string id;
  std::string name;
  std::string channel_name;           // "channelName"
  std::int32_t channel_id = 0;        // "channelId"
  std::string folder_in;              // "folderIn"
  std::string folder_out;             // "folderOut"
  std::string folder_originals;       // "folderOriginals"
  std::string folder_error;           // "folderError"
  bool keep_originals = false;        // "keepOriginals"
  std::uint32_t auto_clean_days = 0;  // "autoCleanDays"
  bool active = false;                // the stored active flag
  bool recursive = false;
};

struct WorkflowStatus {
  bool active = false;  // the running active flag
  std::uint32_t processed_today = 0;
  std::uint32_t errors_today = 0;
  std::optional<util::UtcTime> last_activity;
};

struct ActivityEntry {
  util::UtcTime timestamp;
  std::string filename;
  bool success = false;
  std::string message;
  std::optional<std::uint64_t> size_in;
  std::optional<std::uint64_t> size_out;
};

inline constexpr std::size_t kMaxActivityEntries = 100;

struct Workflow {
  WorkflowConfig config;
  std::vector<ActivityEntry> activity;  // newest first
  WorkflowStatus status;
  std::shared_ptr<watcher::WorkflowWatch> watch;  // made by the first start of watching

  explicit Workflow(WorkflowConfig c) : config(std::move(c)) { status.active = config.active; }

  void add_activity(ActivityEntry entry);
};

}  // namespace model
