#pragma once
// The GTK 3 + WebKitGTK backend of the shell: one window with the embedded page and the bridge
// between page and program.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/builder.hpp"
#include "shell/shell_base.hpp"

namespace shell::gtk {

// The page's own origin: the scheme that serves the embedded assets.
inline constexpr const char* kPageScheme = "tavrelund-app";
inline constexpr const char* kPageOrigin = "tavrelund-app://localhost";

class GtkApp : public ShellBase {
 public:
  GtkApp(AppContext context, AssetTable assets, PermissionGrant grant);

 protected:
  void run_loop_impl(std::function<void()> when_ready) override;
  void create_window_impl(const WindowConfig& config) override;
  PageView view_impl() const override { return view_; }
  bool shows_page_impl(PageView view) const override;
  void evaluate_script_impl(PageView view, const std::string& script) override;
  void focus_window_impl() override;
  void confirm_impl(const ConfirmRequest& request, ConfirmAnswer answer) override;
  void pick_folder_impl(const nlohmann::json& options,
                        std::function<void(nlohmann::json)> done) override;

 private:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data);

  bool automation_ = false;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// What the builder needs of this backend: the main loop's hop, the display, the shell.
Backend backend();

// Pieces of the shell in their own files.
void register_page_scheme(WebKitWebContext* context, GtkApp* app);
void install_bridge(WebKitUserContentManager* manager, GtkApp* app);
void install_drag_drop(WebKitWebView* view, GtkApp* app);
void install_navigation_policy(WebKitWebView* view);
// The page's alerts and confirmations as the program's own dialogs over `window`.
void install_script_dialogs(WebKitWebView* view, GtkWindow* window);
// Opens the native folder (or file) picker; answers the chosen path or null through `done`.
void open_folder_picker(GtkWindow* parent, const nlohmann::json& options,
                        std::function<void(nlohmann::json)> done);

bool is_page_uri(const char* uri);

}  // namespace shell::gtk
