#pragma once
// What watching keeps in a workflow: the running watcher of its input folder, and what watching
// remembers of its files across stops and starts.

#include <memory>

#include "watcher/folder_watch.hpp"
#include "watcher/processed_files.hpp"
#include "watcher/watch_context.hpp"

namespace watcher {

struct WorkflowWatch {
  std::shared_ptr<FolderWatch> running;  // dropped by stop_watching, which stops the watching
  // Made by the first start of watching and kept across stops and starts.
  std::shared_ptr<InFlightSet> in_flight;  // the paths claimed for processing
  std::shared_ptr<ProcessedFiles> processed;
};

}  // namespace watcher
