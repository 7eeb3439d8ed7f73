#pragma once
// The platform-free part of the application shell: the router of the page's messages, the
// plug-in commands, the answers and events sent back to the page, the event listeners and the
// launch links. A backend (one per platform) supplies the window, the web view and the main loop
// through the protected hooks; every hook runs on the main thread.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/assets.hpp"
#include "shell/command_call.hpp"
#include "shell/page_listeners.hpp"
#include "shell/permissions.hpp"
#include "shell/run_event.hpp"
#include "shell/single_instance.hpp"

namespace shell {

class Builder;

using SetupFn = std::function<bool(AppHandlePtr)>;
using InvokeHandler = std::function<bool(AppHandlePtr, CommandCall)>;
using SecondInstanceHandler =
    std::function<void(AppHandlePtr, std::vector<std::string>, std::string)>;
using UpdaterFactory = std::function<std::shared_ptr<Updater>(const AppContext&)>;
using RunCallback = std::function<void(AppHandlePtr, RunEvent)>;
// Hops work onto the main thread from any thread, in the order it was posted. A plain function,
// so that answers arriving after the shell is gone still have somewhere to go.
using MainThreadPost = void (*)(std::function<void()> work);
// The backend's web view, opaque to the shell base.
using PageView = void*;

class ShellBase : public AppHandle, public std::enable_shared_from_this<ShellBase> {
 public:
  ShellBase(AppContext context, AssetTable assets, PermissionGrant grant, MainThreadPost post);
  ~ShellBase() override;

  // Runs the main loop: creates the window, runs the setup step, then serves until the window is
  // closed. The event listeners are let go then; the single-instance guard stays until the app
  // is destroyed, refusing later launches.
  void run(RunCallback callback);

  // AppHandle
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void listen(const std::string& event, std::function<void(const std::string&)> handler) override;
  void focus_main_window() override;
  void confirm(ConfirmRequest request, ConfirmAnswer answer) override;
  std::expected<std::vector<std::string>, std::string> launch_links() override;
  std::string package_version() override { return context_.version; }
  void restart() override;
  Updater* updater() override { return updater_.get(); }

  // Used by the backend's pieces, on the main thread. A null view is the main window's.
  const AssetTable& assets() const { return assets_; }
  void handle_page_message(PageView view, const std::string& text);
  void settle(PageView view, long long id, bool ok, const nlohmann::ordered_json& value);
  void send_drag_event(const nlohmann::json& payload);
  void send_page_event(const std::string& event, const nlohmann::ordered_json& payload);
  // A new document starts without listeners; what it has not heard is held for it.
  void page_reloaded() { page_listeners_.page_reloaded(); }

 protected:
  const AppContext& context() const { return context_; }

  // Runs the main loop until the window is gone; `when_ready` runs once the loop is ready.
  virtual void run_loop_impl(std::function<void()> when_ready) = 0;
  virtual void create_window_impl(const WindowConfig& config) = 0;
  // The web view of the window, or null once the window is gone.
  virtual PageView view_impl() const = 0;
  // Whether the view shows the embedded page.
  virtual bool shows_page_impl(PageView view) const = 0;
  virtual void evaluate_script_impl(PageView view, const std::string& script) = 0;
  virtual void focus_window_impl() = 0;
  // Answers false at once when there is no window.
  virtual void confirm_impl(const ConfirmRequest& request, ConfirmAnswer answer) = 0;
  // Answers the chosen path, or null.
  virtual void pick_folder_impl(const nlohmann::json& options,
                                std::function<void(nlohmann::json)> done) = 0;

 private:
  friend class Builder;
  void run_plugin_command(PageView view, long long id, const std::string& plugin,
                          const std::string& command, const nlohmann::json& args);
  // The label of the window showing this web view, or empty when it is none of ours.
  std::string label_of(PageView view) const;

  AppContext context_;
  AssetTable assets_;
  PermissionGrant grant_;
  MainThreadPost post_;
  SetupFn setup_;
  InvokeHandler invoke_;
  std::shared_ptr<Updater> updater_;
  std::unique_ptr<InstanceGuard> instance_guard_;
  bool dialog_enabled_ = false;
  bool deep_link_enabled_ = false;

  std::string window_label_;
  bool drag_listener_ = false;    // the page asked for drag-and-drop events
  PageListeners page_listeners_;  // main thread only

  std::mutex listeners_mutex_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners_;
};

}  // namespace shell
