// The program's start: builds the GTK shell around the core. Only this file and src/shell/gtk
// see GTK; the core stays testable without a window.

#include "program/run.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app/app_core.hpp"
#include "app/config_record.hpp"
#include "app/quit.hpp"
#include "app/shell_adapter.hpp"
#include "app/updates/http_updater.hpp"
#include "app/workflows_file.hpp"
#include "platform/folders.hpp"
#include "platform/restart.hpp"
#include "shell/builder.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "util/log.hpp"

namespace program {

namespace {

[[noreturn]] void fail(const std::string& error) {
  fmt::print(stderr, "error while building Tavrelund Connect: {}\n", error);
  std::exit(1);
}

// Opens the log file in the platform's log folder (created when missing).
void init_logging() {
  if (auto folder = platform::app_log_folder()) util::init_logging_in(*folder);
}

}  // namespace

void run(app::updates::UpdaterSettings updater_settings) {
  // Resolved now, while it still names this program: an update renames a new file over it.
  (void)platform::executable_path();
  // The core is made once the shell stands (the single instance held, the display open), so a
  // launch that only hands its link over starts none of its threads and reads no state file; it
  // ends after the shell, whose entry points hold it.
  auto core = std::make_shared<app::AppCorePtr>();

  shell::Builder builder;
  builder.single_instance(app::second_launch_handler(core))
      .logging(init_logging)
      .dialog()
      .deep_link()
      .updater([settings = std::move(updater_settings)](
                   const shell::AppContext&) -> std::shared_ptr<shell::Updater> {
        return std::make_shared<app::updates::HttpUpdater>(settings);
      });
  builder.setup(app::setup_step(core)).invoke_handler(app::command_router(core));

  auto context = shell::build_app_context(shell::embedded_app_config());
  if (!context) fail(context.error());
  auto application =
      builder.build(std::move(*context), shell::AssetTable(shell::embedded_assets()),
                    shell::PermissionGrant(shell::embedded_grant()), shell::gtk::backend());
  if (!application) fail(application.error());
  *core = std::make_shared<app::AppCore>(app::default_config(), app::load_workflows());
  (*application)->run(on_run_event);
  // The window has closed: the core ends while the app still stands, then the app itself ends
  // here, its last holder, before any static object (the loggers) goes.
  app::quit_in_order(**core);
}

}  // namespace program
