#include "shell/builder.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "shell/command_line.hpp"
#include "util/log.hpp"

namespace shell {

Builder& Builder::single_instance(SecondInstanceHandler handler) {
  single_instance_ = true;
  on_second_instance_ = std::move(handler);
  return *this;
}
Builder& Builder::logging(std::function<void()> init) {
  logging_ = std::move(init);
  return *this;
}
Builder& Builder::dialog() {
  dialog_ = true;
  return *this;
}
Builder& Builder::deep_link() {
  deep_link_ = true;
  return *this;
}
Builder& Builder::updater(UpdaterFactory factory) {
  updater_ = std::move(factory);
  return *this;
}
Builder& Builder::setup(SetupFn setup) {
  setup_ = std::move(setup);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

std::unique_ptr<InstanceGuard> Builder::guard_instance(
    MainThreadPost post, std::shared_ptr<std::weak_ptr<ShellBase>> slot) const {
  const auto places = instance_places();
  if (!places) {
    // No configuration folder: no state files either, so nothing that two programs could share.
    fmt::print(stderr, "single-instance guard unavailable: no configuration folder\n");
    return nullptr;
  }
  std::error_code ec;
  SecondLaunch launch{command_line(), std::filesystem::current_path(ec).string()};
  auto acquired = InstanceGuard::acquire(
      *places, launch,
      [post, slot, handler = on_second_instance_](SecondLaunch second, InstanceGuard::Claim claim) {
        // Claimed on the main thread, so a launch that meets the quit is refused, not dropped.
        post([slot, handler, second = std::move(second), claim = std::move(claim)] {
          auto app = slot->lock();
          if (app && handler && claim()) handler(app, second.args, second.cwd);
        });
      });
  if (!acquired && acquired.error().kind != GuardFailure::Kind::unavailable) {
    // A program runs for this configuration folder: a second one beside it would do all its work
    // twice.
    fmt::print(stderr, "{}\n", acquired.error().text);
    std::exit(1);
  } else if (!acquired) {
    // No lock can be taken at all (the folder cannot be made or opened): the program still works.
    fmt::print(stderr, "single-instance guard unavailable: {}\n", acquired.error().text);
    return nullptr;
  } else if ((*acquired)->handed_over()) {
    std::exit(0);
  }
  return std::move(*acquired);
}

std::expected<std::shared_ptr<ShellBase>, std::string> Builder::build(AppContext context,
                                                                      AssetTable assets,
                                                                      PermissionGrant grant,
                                                                      const Backend& backend) {
  auto slot = std::make_shared<std::weak_ptr<ShellBase>>();
  std::unique_ptr<InstanceGuard> guard;
  if (single_instance_) guard = guard_instance(backend.post, slot);
  if (logging_) logging_();
  if (guard && !guard->no_hand_over().empty()) {
    util::app_log().warn("Links cannot be handed over to this program: {}", guard->no_hand_over());
  }
  if (auto failed = backend.open_display()) return std::unexpected(std::move(*failed));
  if (!context.window("main")) return std::unexpected(std::string("no window labelled main"));

  auto app = backend.make_shell(std::move(context), assets, grant);
  app->setup_ = std::move(setup_);
  app->invoke_ = std::move(invoke_);
  app->instance_guard_ = std::move(guard);
  app->dialog_enabled_ = dialog_;
  app->deep_link_enabled_ = deep_link_;
  if (updater_) app->updater_ = updater_(app->context_);
  *slot = app;
  return app;
}

}  // namespace shell
