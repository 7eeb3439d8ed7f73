#include "app/setup_app.hpp"

#include <fmt/format.h>

#include "app/auth_check.hpp"
#include "app/config_file.hpp"
#include "app/core_parts.hpp"
#include "app/deep_links_startup.hpp"
#include "app/pairing.hpp"
#include "app/update_commands.hpp"
#include "platform/descriptors.hpp"
#include "util/debug_text.hpp"
#include "util/log.hpp"
#include "watcher/folder_watch.hpp"

namespace app {

std::string startup_config_line(const model::AppConfig& config) {
  return fmt::format(
      "Startup config: server_url={}, has_auth_token={}, has_refresh_token={}, username={}",
      config.server_url.empty() ? "<empty>" : "<set>", config.auth_token.has_value(),
      config.refresh_token.has_value(), util::debug_optional(config.username));
}

bool setup_app(const AppCorePtr& core, AppShellPtr shell) {
  // Before any file is in flight: each upload holds its file and a socket.
  util::app_log().debug("Open file limit: {}", platform::raise_descriptor_limit());
  close_open_state_folder();
  util::app_log().info("Loading config + keychain tokens on startup...");
  auto loaded = load_config();
  util::app_log().info("{}", startup_config_line(loaded));
  auto& state = core->state;
  if (auto config = state.config.lock()) {
    **config = std::move(loaded);
  }

  // The shell's listener table outlives the core (the shell ends after it): a weak reference.
  shell->listen("deep-link://new-url",
                [weak = std::weak_ptr<AppCore>(core), shell](const std::string& payload) {
                  if (auto core = weak.lock()) on_deep_link_event(pairings(*core), shell, payload);
                });
  core->runtime.spawn(process_startup_deep_links(pairings(*core), shell));

  {
    // start_watching never takes the workflows lock, so it is called while it is held.
    auto workflows = state.workflows.lock();
    if (workflows) {
      for (auto& w : **workflows) {
        if (!w.config.active) continue;
        std::vector<model::WorkflowConfig> others;
        for (const auto& other : **workflows) {
          if (&other != &w) others.push_back(other.config);
        }
        watcher::start_watching(w, engine_port(*core, shell), others);
      }
    }
    core->runtime.spawn(periodic_auth_check(session_source(*core), shell));
    core->runtime.spawn(startup_update_check(core->runtime, shell));
  }
  // A link handed over before this step (a second launch during start-up) was held: now it is
  // judged against the loaded configuration, as any later link is.
  start_held_pairing_links(pairings(*core), shell);
  return true;
}

}  // namespace app
