#include "app/command_table.hpp"

#include "app/app_state.hpp"

namespace app {

bool dispatch_command(shell::AppHandlePtr app, shell::CommandCall call) {
  if (call.name == "is_connected") {
    auto config = app->state().config.lock();
    if (!config) {
      call.responder->reject(config.error().message());
    } else {
      call.responder->resolve((*config)->is_connected());
    }
    return true;
  }
  return false;
}

}  // namespace app
