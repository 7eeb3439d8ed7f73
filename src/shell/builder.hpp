#pragma once
// Builds the application: the plug-ins the program registers, in its order, and the
// single-instance hand-over. The backend opens the display and makes the shell.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell_base.hpp"

namespace shell {

struct Backend {
  MainThreadPost post;
  // Opens the display; the failure text when it cannot.
  std::function<std::optional<std::string>()> open_display;
  std::function<std::shared_ptr<ShellBase>(AppContext, AssetTable, PermissionGrant)> make_shell;
};

class Builder {
 public:
  // Plug-ins, in the order the program registers them.
  Builder& single_instance(SecondInstanceHandler handler);
  Builder& logging(std::function<void()> init);
  Builder& dialog();
  Builder& deep_link();
  Builder& updater(UpdaterFactory factory);

  Builder& setup(SetupFn setup);
  Builder& invoke_handler(InvokeHandler handler);

  // Builds the application. The single-instance guard comes first: a second launch on the same
  // configuration folder hands its arguments to the running instance here, or says why it cannot,
  // and ends the process before anything else is set up.
  std::expected<std::shared_ptr<ShellBase>, std::string> build(AppContext context,
                                                               AssetTable assets,
                                                               PermissionGrant grant,
                                                               const Backend& backend);

 private:
  // The guard of the first instance (null when it cannot be set up); a later launch ends here.
  std::unique_ptr<InstanceGuard> guard_instance(
      MainThreadPost post, std::shared_ptr<std::weak_ptr<ShellBase>> slot) const;

  SecondInstanceHandler on_second_instance_;
  bool single_instance_ = false;
  std::function<void()> logging_;
  bool dialog_ = false;
  bool deep_link_ = false;
  UpdaterFactory updater_;
  SetupFn setup_;
  InvokeHandler invoke_;
};

}  // namespace shell
