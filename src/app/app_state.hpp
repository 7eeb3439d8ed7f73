#pragma once
// The one shared state object of the program.

#include <vector>

#include "app/app_config.hpp"
#include "app/link_gate.hpp"
#include "util/guarded.hpp"
#include "workflow/workflow.hpp"

namespace app {

struct AppState {
  util::Guarded<AppConfig> config;
  util::Guarded<std::vector<workflow::Workflow>> workflows;
  // Closed until the setup step has stored the loaded configuration.
  LinkGate pairing_links;

  AppState() = default;
  AppState(AppConfig c, std::vector<workflow::Workflow> w)
      : config(std::move(c)), workflows(std::move(w)) {}
};

}  // namespace app
