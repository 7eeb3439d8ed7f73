#include "app/quit.hpp"

#include "watcher/folder_watch.hpp"

namespace app {

void quit_in_order(AppCore& core) {
  {
    auto workflows = core.state.workflows.lock_even_if_poisoned();
    for (auto& w : *workflows) {
      if (watcher::is_watching(w)) watcher::stop_watching(w);
    }
  }
  // Waits, polls and uploads stop where they are: a waiting task is never resumed.
  core.stop();
}

}  // namespace app
