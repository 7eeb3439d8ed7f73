#pragma once
// What the app owns while it runs, beside the shell: the shared state, the transfer driver that
// carries its server calls, and the task runtime. The program makes one and binds it into the
// shell's setup step, command router and second-launch handler; the shell never sees inside.

#include <memory>
#include <vector>

#include "api_client/transfer_driver.hpp"
#include "model/app_state.hpp"
#include "util/runtime.hpp"

namespace app {

// Held by a shared pointer; nothing it starts holds it. Its runtime ends first, so every task and
// thread of the core may refer to the rest of it.
class AppCore {
 public:
  AppCore() = default;
  AppCore(model::AppConfig config, std::vector<model::Workflow> workflows)
      : state(std::move(config), std::move(workflows)) {}
  ~AppCore() { stop(); }
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Stops in the one safe order: no task runs any more, then every transfer ends unanswered and
  // hands its waiting task back, then the tasks are dropped. Watches must have ended first.
  void stop() {
    runtime.stop();
    transfers.stop();
    runtime.drop_tasks();
  }

  model::AppState state;
  api_client::TransferDriver transfers;
  util::Runtime runtime{4, 4};  // last: its threads stop first
};

using AppCorePtr = std::shared_ptr<AppCore>;

}  // namespace app
