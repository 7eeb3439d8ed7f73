#include "app/quit.hpp"

#include "api_client/http_client.hpp"
#include "model/app_state.hpp"
#include "util/runtime.hpp"
#include "watcher/folder_watch.hpp"

namespace app {

void quit_in_order(shell::AppHandle& app) {
  {
    auto workflows = app.state().workflows.lock_even_if_poisoned();
    for (auto& w : *workflows) {
      if (watcher::is_watching(w)) watcher::stop_watching(w);
    }
  }
  auto& runtime = app.runtime();
  // Waits, polls and uploads stop where they are: a waiting task is never resumed.
  runtime.stop();
  api_client::stop_http_engine();
  runtime.drop_tasks();
}

}  // namespace app
