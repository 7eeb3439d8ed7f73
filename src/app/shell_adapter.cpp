/*
 * Wraps the shell's handle in an AppShell whose every method forwards unchanged to that handle,
 * and builds the shell's entry points as lambdas holding a CoreSlot. On each call, an entry point
 * checks the slot; when the core is there, it adapts the handle it is given into a fresh
 * ShellAdapter and passes it to setup_app, dispatch_command or on_second_instance.
 */
#include "app/shell_adapter.hpp"

#include "app/command_table.hpp"
#include "app/core_parts.hpp"
#include "app/second_instance.hpp"
#include "app/setup_app.hpp"

namespace app {
namespace {

class ShellAdapter final : public AppShell {
 public:
  explicit ShellAdapter(shell::AppHandlePtr shell) : shell_(std::move(shell)) {}

  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    shell_->emit(event, payload);
  }
  void listen(const std::string& event, std::function<void(const std::string&)> handler) override {
    shell_->listen(event, std::move(handler));
  }
  void confirm(shell::ConfirmRequest request, shell::ConfirmAnswer answer) override {
    shell_->confirm(std::move(request), std::move(answer));
  }
  std::expected<std::vector<std::string>, std::string> launch_links() override {
    return shell_->launch_links();
  }
  void focus_main_window() override { shell_->focus_main_window(); }
  std::string package_version() override { return shell_->package_version(); }
  void restart() override { shell_->restart(); }
  shell::Updater* updater() override { return shell_->updater(); }

 private:
  // Shared ownership: the handle lives as long as any adapter made from it.
  shell::AppHandlePtr shell_;
};

}  // namespace

AppShellPtr adapt_shell(shell::AppHandlePtr shell) {
  return std::make_shared<ShellAdapter>(std::move(shell));
}

// Each entry point reads the slot when it is called, and does nothing while it is empty.
shell::SetupFn setup_step(CoreSlot core) {
  return [core](shell::AppHandlePtr shell) {
    // The && short-circuits: with the slot empty, setup_app is not called and false is returned.
    return *core && setup_app(*core, adapt_shell(std::move(shell)));
  };
}

shell::InvokeHandler command_router(CoreSlot core) {
  return [core](shell::AppHandlePtr shell, shell::CommandCall call) {
    return *core && dispatch_command(**core, adapt_shell(std::move(shell)), std::move(call));
  };
}

shell::SecondInstanceHandler second_launch_handler(CoreSlot core) {
  return [core](shell::AppHandlePtr shell, std::vector<std::string> args, std::string cwd) {
    // With no core, the launch is ignored entirely, and the window is not focused either.
    if (!*core) return;
    on_second_instance(pairings(**core), adapt_shell(std::move(shell)), std::move(args),
                       std::move(cwd));
  };
}

}  // namespace app
