#include "app/setup_app.hpp"

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/deep_links_startup.hpp"
#include "app/setup_app_stubs.hpp"
#include "util/runtime.hpp"

namespace app {

namespace {

// A text in debug form: quoted, with quotes, backslashes and control characters escaped.
std::string debug_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string startup_config_line(const AppConfig& config) {
  return fmt::format(
      "Startup config: server_url={}, has_auth_token={}, has_refresh_token={}, username={}",
      config.server_url.empty() ? "<empty>" : "<set>", config.auth_token.has_value(),
      config.refresh_token.has_value(),
      config.username ? "Some(" + debug_text(*config.username) + ")" : std::string("None"));
}

bool setup_app(shell::AppHandlePtr app) {
  auto log = stub::app_log();
  log->info("Loading config + keychain tokens on startup...");
  auto loaded = stub::load_config();
  log->info("{}", startup_config_line(loaded));
  auto& state = app->state();
  if (auto config = state.config.lock()) {
    **config = std::move(loaded);
  }

  app->listen("deep-link://new-url",
              [app](const std::string& payload) { on_deep_link_event(app, payload); });
  app->runtime().spawn(process_startup_deep_links(app));

  auto workflows = state.workflows.lock();
  if (workflows) {
    for (auto& w : **workflows) {
      if (w.config.active) stub::start_watching(w, app);
    }
  }
  app->runtime().spawn(stub::periodic_auth_check(app));
  app->runtime().spawn(stub::startup_update_check(app));
  return true;
}

}  // namespace app
