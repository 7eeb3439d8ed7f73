#pragma once
// The GTK 3 + WebKitGTK application shell: one window with the embedded page, the bridge between
// page and program, and the plug-ins the program registers on the builder.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/app_state.hpp"
#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/assets.hpp"
#include "shell/command_call.hpp"
#include "shell/page_events.hpp"
#include "shell/permissions.hpp"
#include "shell/run_event.hpp"
#include "shell/single_instance.hpp"
#include "util/runtime.hpp"

namespace shell::gtk {

class GtkApp;

using SetupFn = std::function<bool(AppHandlePtr)>;
using InvokeHandler = std::function<bool(AppHandlePtr, CommandCall)>;
using SecondInstanceHandler =
    std::function<void(AppHandlePtr, std::vector<std::string>, std::string)>;
using UpdaterFactory = std::function<std::shared_ptr<Updater>(const AppContext&)>;
using RunCallback = std::function<void(AppHandlePtr, RunEvent)>;

// The page's own origin: the scheme that serves the embedded assets.
inline constexpr const char* kPageScheme = "tavrelund-app";
inline constexpr const char* kPageOrigin = "tavrelund-app://localhost";

class Builder {
 public:
  // Plug-ins, in the order the program registers them.
  Builder& single_instance(SecondInstanceHandler handler);
  Builder& logging(std::function<void()> init);
  Builder& dialog();
  Builder& deep_link();
  Builder& updater(UpdaterFactory factory);

  Builder& manage(std::unique_ptr<model::AppState> state);
  Builder& setup(SetupFn setup);
  Builder& invoke_handler(InvokeHandler handler);

  // Builds the application. A second launch hands its arguments to the running instance here and
  // ends the process.
  std::expected<std::shared_ptr<GtkApp>, std::string> build(AppContext context, AssetTable assets,
                                                            PermissionGrant grant);

 private:
  SecondInstanceHandler on_second_instance_;
  bool single_instance_ = false;
  std::function<void()> logging_;
  bool dialog_ = false;
  bool deep_link_ = false;
  UpdaterFactory updater_;
  std::unique_ptr<model::AppState> state_;
  SetupFn setup_;
  InvokeHandler invoke_;
};

class GtkApp : public AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(AppContext context, AssetTable assets, PermissionGrant grant,
         std::unique_ptr<model::AppState> state);
  ~GtkApp() override;

  // Runs the GTK main loop: creates the window, runs the setup step, then serves until the
  // window is closed. The event listeners are let go then; the runtime, the state and the
  // single-instance guard stay until the app is destroyed, the guard refusing
  // later launches.
  void run(RunCallback callback);

  // AppHandle
  model::AppState& state() override { return *state_; }
  util::Runtime& runtime() override { return runtime_; }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void listen(const std::string& event, std::function<void(const std::string&)> handler) override;
  void focus_main_window() override;
  void confirm(ConfirmRequest request, ConfirmAnswer answer) override;
  std::expected<std::vector<std::string>, std::string> launch_links() override;
  std::string package_version() override { return context_.version; }
  void restart() override;
  Updater* updater() override { return updater_.get(); }

  // Used by the bridge pieces.
  const AssetTable& assets() const { return assets_; }
  void handle_page_message(WebKitWebView* view, const std::string& text);
  void settle(WebKitWebView* view, long long id, bool ok, const nlohmann::ordered_json& value);
  void send_drag_event(const nlohmann::json& payload);
  void send_page_event(const std::string& event, const nlohmann::ordered_json& payload);

 private:
  friend class Builder;
  void create_window(const WindowConfig& config);
  void run_plugin_command(WebKitWebView* view, const std::string& label, long long id,
                          const std::string& plugin, const std::string& command,
                          const nlohmann::json& args);
  // The label of the window showing this web view, or empty when it is none of ours.
  std::string label_of(WebKitWebView* view) const;

  AppContext context_;
  AssetTable assets_;
  PermissionGrant grant_;
  std::unique_ptr<model::AppState> state_;
  SetupFn setup_;
  InvokeHandler invoke_;
  std::shared_ptr<Updater> updater_;
  std::unique_ptr<InstanceGuard> instance_guard_;
  bool dialog_enabled_ = false;
  bool deep_link_enabled_ = false;
  bool automation_ = false;

  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string window_label_;
  bool drag_listener_ = false;  // the page asked for drag-and-drop events
  PageEvents page_events_;      // main thread only

  std::mutex listeners_mutex_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners_;

  util::Runtime runtime_{4, 4};  // last: its threads stop first
};

// Pieces of the shell in their own files.
void register_page_scheme(WebKitWebContext* context, GtkApp* app);
void install_bridge(WebKitUserContentManager* manager, GtkApp* app);
void install_drag_drop(WebKitWebView* view, GtkApp* app);
void install_navigation_policy(WebKitWebView* view);
// Opens the native folder (or file) picker; answers the chosen path or null through `done`.
void open_folder_picker(GtkWindow* parent, const nlohmann::json& options,
                        std::function<void(nlohmann::json)> done);

bool is_page_uri(const char* uri);

}  // namespace shell::gtk
