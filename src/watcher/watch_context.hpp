#pragma once
// What the watching threads and the processing runs of one start of watching share.

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "util/guarded.hpp"
#include "watcher/engine_port.hpp"
#include "watcher/folder_walk.hpp"
#include "watcher/processed_files.hpp"

namespace watcher {

// The paths claimed for processing, compared component by component. A workflow keeps its set
// across stops and starts of watching, so a quick pause and resume never claims a file twice.
class InFlightSet : public util::Guarded<std::set<std::filesystem::path>> {};

// Copies share the port, the in-flight set and the memory of processed files.
struct WatchContext {
  EnginePortPtr port;
  std::string workflow_id;
  std::string workflow_name;
  std::string channel_name;
  std::string folder_in;
  std::string folder_out;
  std::string folder_originals;
  std::string folder_error;
  std::shared_ptr<InFlightSet> in_flight;
  bool keep_originals = false;
  bool recursive = false;
  std::shared_ptr<ProcessedFiles> processed;
  std::shared_ptr<PassedFolders> passed_folders{};  // none: each is told at every scan
};

}  // namespace watcher
