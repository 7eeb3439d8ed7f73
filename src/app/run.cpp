// The program's start: builds the GTK shell around the core. Only this file and src/shell/gtk
// see GTK; the core stays testable without a window.

#include "app/run.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/setup_app.hpp"
#include "app/setup_app_stubs.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace app {

void run() {
  // STUB (workflows file): the stored workflows are read here once the file reader lands.
  std::vector<workflow::Workflow> workflows;

  shell::gtk::Builder builder;
  builder
      .single_instance([](shell::AppHandlePtr app, std::vector<std::string> args, std::string cwd) {
        // STUB (session): the second launch's links go to the pairing.
        stub::app_log()->info("second launch in {} with {} arguments", cwd, args.size());
        app->focus_main_window();
      })
      .logging([] { stub::app_log(); })
      .dialog()
      .deep_link()
      .updater(nullptr);
  builder.manage(std::make_unique<AppState>(AppConfig{}, std::move(workflows)))
      .setup(setup_app)
      .invoke_handler(dispatch_command);

  auto context = shell::build_app_context(shell::embedded_app_config());
  if (!context) {
    fmt::print(stderr, "error while building Tavrelund Connect: {}\n", context.error());
    std::exit(1);
  }
  auto application = builder.build(std::move(*context), shell::AssetTable(shell::embedded_assets()),
                                   shell::PermissionGrant(shell::embedded_grant()));
  if (!application) {
    fmt::print(stderr, "error while building Tavrelund Connect: {}\n", application.error());
    std::exit(1);
  }
  (*application)->run(on_run_event);
}

}  // namespace app
