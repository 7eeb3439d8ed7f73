/*
 * The GTK backend of the shell. backend() supplies the main-thread poster, a display opener that
 * fails when gtk_init_check does, and a factory for GtkApp. create_window_impl builds the web
 * context, registers the page scheme, installs the bridge and the navigation policy, creates the
 * single web view and its window, and loads the page from kPageOrigin. Destroying the window
 * clears both pointers and quits gtk_main, so focus requests and confirm questions later find no
 * window. Browser automation is allowed only in builds with TAVRELUND_AUTOMATION that were also
 * launched with --automation.
 */
#include "shell/gtk/gtk_app.hpp"

#include "shell/command_line.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/confirm_dialog.hpp"
#include "shell/gtk/main_thread.hpp"

namespace shell::gtk {

namespace {

// An automation session that asks for a new web view is handed the app's one existing view.
WebKitWebView* create_web_view_for_session(WebKitAutomationSession*, gpointer data) {
  return static_cast<WebKitWebView*>(data);
}

// Marked maybe_unused because it is called only in automation builds.
[[maybe_unused]] bool has_arg(const char* flag) {
  for (const auto& a : command_line()) {
    if (a == flag) return true;
  }
  return false;
}

// An empty icon leaves the window without one. The icon is set only when both the write and the
// close succeed. The loader is unreferenced in every case; the window keeps its own reference to
// the pixbuf.
void set_window_icon(GtkWindow* window) {
  auto icon = embedded_window_icon();
  if (icon.empty()) return;
  auto* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  }
  g_object_unref(loader);
}

}  // namespace

Backend backend() {
  return Backend{post_to_main,
                 []() -> std::optional<std::string> {
                   if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
                   return std::nullopt;
                 },
                 [](AppContext context, AssetTable assets,
                    PermissionGrant grant) -> std::shared_ptr<ShellBase> {
                   return std::make_shared<GtkApp>(std::move(context), assets, grant);
                 }};
}

GtkApp::GtkApp(AppContext context, AssetTable assets, PermissionGrant grant)
    : ShellBase(std::move(context), assets, grant, post_to_main) {
#ifdef TAVRELUND_AUTOMATION
  automation_ = has_arg("--automation");
#endif
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                   gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const auto& version = app->context().package.version;
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tavrelund-connect");
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_for_session), app->view_);
}

// Passing the address of the parameter is sound because gtk_main blocks in this frame, so
// when_ready outlives the idle callback. That callback runs once, on the loop's first idle.
void GtkApp::run_loop_impl(std::function<void()> when_ready) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &when_ready);
  gtk_main();
}

void GtkApp::create_window_impl(const WindowConfig& config) {
  // The context, page scheme and bridge are all set up before the view exists and before any load,
  // so the very first page already has the scheme and the bridge script.
  web_context_ = webkit_web_context_new();
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
  }
  register_page_scheme(web_context_, this);
  auto* manager = webkit_user_content_manager_new();
  install_bridge(manager, this);
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                   manager, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  // The view holds the manager, so the local reference can go.
  g_object_unref(manager);
  if (automation_) {
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  auto* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);  // no inspector in this program
  webkit_settings_set_enable_javascript(settings, TRUE);
  install_navigation_policy(view_);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // A commit happens for every new document, including reloads, so
                     // page_reloaded runs once per page load.
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<GtkApp*>(data)->page_reloaded();
                   }),
                   this);
  if (config.drag_drop_enabled) install_drag_drop(view_, this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  // Only the minimum size is set as a hint; the default size and resizability are set separately.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  set_window_icon(GTK_WINDOW(window_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  install_script_dialogs(view_, GTK_WINDOW(window_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     // Later focus requests and questions find no window instead of a freed one.
                     auto* app = static_cast<GtkApp*>(data);
                     app->view_ = nullptr;
                     app->window_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // A driver ending its session closes the web view: close the window with it.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   window_);
  // The path is appended after a slash; for example, url "index.html" becomes the origin followed
  // by "/index.html".
  std::string uri = std::string(kPageOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(window_);
}

// Decides from the view's current URI, so a view that has navigated elsewhere no longer counts as
// showing the page.
bool GtkApp::shows_page_impl(PageView view) const {
  return is_page_uri(webkit_web_view_get_uri(static_cast<WebKitWebView*>(view)));
}

void GtkApp::evaluate_script_impl(PageView view, const std::string& script) {
  // The script is run without a callback, so its result and any error are dropped.
  webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(view), script.c_str(), -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Showing, then deiconifying, then presenting follows the order the AppHandle contract gives; with
// no window this does nothing.
void GtkApp::focus_window_impl() {
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkApp::confirm_impl(const ConfirmRequest& request, ConfirmAnswer answer) {
  // Once the window is gone, the answer is false at once, as AppHandle::confirm promises.
  if (!window_) {
    answer(false);
    return;
  }
  show_confirm_dialog(GTK_WINDOW(window_), request, std::move(answer));
}

void GtkApp::pick_folder_impl(const nlohmann::json& options,
                              std::function<void(nlohmann::json)> done) {
  open_folder_picker(GTK_WINDOW(window_), options, std::move(done));
}

}  // namespace shell::gtk
