#pragma once
// What the app owns while it runs, beside the shell: the shared state and the task runtime. The
// program makes one and binds it into the shell's setup step, command router and second-launch
// handler; the shell never sees inside.

#include <memory>
#include <vector>

#include "model/app_state.hpp"
#include "util/runtime.hpp"

namespace app {

// Always held by a shared pointer: a workflow's watcher keeps the core it reports to alive.
class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore() = default;
  AppCore(model::AppConfig config, std::vector<model::Workflow> workflows)
      : state(std::move(config), std::move(workflows)) {}

  model::AppState state;
  util::Runtime runtime{4, 4};  // last: its threads stop first
};

using AppCorePtr = std::shared_ptr<AppCore>;

}  // namespace app
