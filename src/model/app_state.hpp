#pragma once
// The one shared state object of the program.

#include <vector>

#include "model/app_config.hpp"
#include "model/link_gate.hpp"
#include "model/workflow.hpp"
#include "util/guarded.hpp"

namespace model {

struct AppState {
  util::Guarded<AppConfig> config;
  util::Guarded<std::vector<model::Workflow>> workflows;
  // Closed until the setup step has stored the loaded configuration.
  LinkGate pairing_links;

  AppState() = default;
  AppState(AppConfig c, std::vector<model::Workflow> w)
      : config(std::move(c)), workflows(std::move(w)) {}
};

}  // namespace model
