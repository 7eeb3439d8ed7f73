#pragma once
// What the threads and processing tasks of one start of watching share.

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "shell/app_handle.hpp"
#include "util/guarded.hpp"

namespace watcher {

// The paths claimed for processing, compared component by component.
using InFlightSet = util::Guarded<std::set<std::filesystem::path>>;

// Copies share the handle and the in-flight set; every start of watching makes a new set.
struct ProcessContext {
  shell::AppHandlePtr app;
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
};

}  // namespace watcher
