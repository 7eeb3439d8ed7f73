#include "shell/gtk/gtk_app.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "shell/command_line.hpp"
#include "shell/deep_links.hpp"
#include "shell/embedded.hpp"
#include "shell/gtk/confirm_dialog.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/page_caller.hpp"
#include "shell/relaunch.hpp"
#include "util/json_write.hpp"

namespace shell::gtk {

namespace {

std::string js_value(const nlohmann::ordered_json& value) {
  // ASCII-only JSON is a valid script literal, line separators included.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
std::string js_value(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
std::string js_value(const std::string& text) { return js_value(nlohmann::json(text)); }

// Answers one page call by id, from any thread, at most once.
class PageResponder : public Responder {
 public:
  PageResponder(std::weak_ptr<GtkApp> app, WebKitWebView* view, long long id)
      : app_(std::move(app)), view_(view), id_(id) {}

  void resolve(const nlohmann::ordered_json& value) override { send(true, value); }
  void reject(const std::string& error) override { send(false, error); }

 private:
  void send(bool ok, nlohmann::ordered_json value) {
    if (done_.exchange(true)) return;
    post_to_main([app = app_, view = view_, id = id_, ok, value = std::move(value)] {
      if (auto a = app.lock()) a->settle(view, id, ok, value);
    });
  }

  std::weak_ptr<GtkApp> app_;
  WebKitWebView* view_;
  long long id_;
  std::atomic<bool> done_{false};
};

WebKitWebView* create_web_view_for_session(WebKitAutomationSession*, gpointer data) {
  return static_cast<WebKitWebView*>(data);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tavrelund-connect");
  webkit_application_info_set_version(info, 1, 0, 3);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_for_session), view);
}

// The call's arguments, moved out of the message (an empty object when it has none): a copy
// would recurse once per level of nesting, and the page may nest them deeply.
nlohmann::json take_args(nlohmann::json& msg) {
  auto it = msg.find("args");
  return it == msg.end() ? nlohmann::json::object() : std::move(*it);
}

[[maybe_unused]] bool has_arg(const char* flag) {
  for (const auto& a : command_line()) {
    if (a == flag) return true;
  }
  return false;
}

}  // namespace

// --- Builder ---------------------------------------------------------------------------------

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
Builder& Builder::manage(std::unique_ptr<model::AppState> state) {
  state_ = std::move(state);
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

std::expected<std::shared_ptr<GtkApp>, std::string> Builder::build(AppContext context,
                                                                   AssetTable assets,
                                                                   PermissionGrant grant) {
  if (!state_) return std::unexpected(std::string("no managed state registered"));
  auto slot = std::make_shared<std::weak_ptr<GtkApp>>();
  std::unique_ptr<InstanceGuard> guard;
  if (single_instance_) {
    std::error_code ec;
    SecondLaunch launch{command_line(), std::filesystem::current_path(ec).string()};
    auto acquired = InstanceGuard::acquire(
        instance_socket_path(), launch,
        [slot, handler = on_second_instance_](SecondLaunch second, InstanceGuard::Claim claim) {
          // Claimed on the main thread, so a launch that meets the quit is refused, not dropped.
          post_to_main([slot, handler, second = std::move(second), claim = std::move(claim)] {
            auto app = slot->lock();
            if (app && handler && claim()) handler(app, second.args, second.cwd);
          });
        });
    if (!acquired && acquired.error().kind != GuardFailure::Kind::unavailable) {
      // An instance holds the socket: a second one beside it would do all its work twice.
      fmt::print(stderr, "{}\n", acquired.error().text);
      std::exit(1);
    } else if (!acquired) {
      // Nobody runs, yet the guard cannot be set up: the program still works without it.
      fmt::print(stderr, "single-instance guard unavailable: {}\n", acquired.error().text);
    } else if ((*acquired)->handed_over()) {
      std::exit(0);
    } else {
      guard = std::move(*acquired);
    }
  }
  if (logging_) logging_();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the display"));
  }
  if (!context.window("main")) return std::unexpected(std::string("no window labelled main"));

  auto app = std::make_shared<GtkApp>(std::move(context), assets, grant, std::move(state_));
  app->setup_ = std::move(setup_);
  app->invoke_ = std::move(invoke_);
  app->instance_guard_ = std::move(guard);
  app->dialog_enabled_ = dialog_;
  app->deep_link_enabled_ = deep_link_;
#ifdef TAVRELUND_AUTOMATION
  app->automation_ = has_arg("--automation");
#endif
  if (updater_) app->updater_ = updater_(app->context_);
  *slot = app;
  return app;
}

// --- GtkApp ----------------------------------------------------------------------------------

GtkApp::GtkApp(AppContext context, AssetTable assets, PermissionGrant grant,
               std::unique_ptr<model::AppState> state)
    : context_(std::move(context)), assets_(assets), grant_(grant), state_(std::move(state)) {}

GtkApp::~GtkApp() { runtime_.stop(); }

void GtkApp::run(RunCallback callback) {
  struct Start {
    GtkApp* app;
    RunCallback* callback;
  };
  Start start{this, &callback};
  // When the loop is ready: the window first, then the setup step, before any page call is read.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        s->app->create_window(*s->app->context_.window("main"));
        if (s->app->setup_) s->app->setup_(s->app->shared_from_this());
        if (*s->callback) (*s->callback)(s->app->shared_from_this(), RunEvent::Ready);
        return G_SOURCE_REMOVE;
      },
      &start);
  gtk_main();
  // The quit begins: a later launch waits for this program to end and then starts anew.
  if (instance_guard_) instance_guard_->refuse_launches();
  if (callback) callback(shared_from_this(), RunEvent::Exit);
  // No event is delivered any more; the listeners hold the app's handle.
  std::lock_guard lock(listeners_mutex_);
  listeners_.clear();
}

void GtkApp::create_window(const WindowConfig& config) {
  window_label_ = config.label;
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
  g_object_unref(manager);
  if (automation_) {
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), view_);
  }
  auto* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);  // no inspector in this program
  webkit_settings_set_enable_javascript(settings, TRUE);
  install_navigation_policy(view_);
  // A new document starts without listeners; what it has not heard is held for it.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       static_cast<GtkApp*>(data)->page_events_.page_reloaded();
                     }
                   }),
                   this);
  if (config.drag_drop_enabled) install_drag_drop(view_, this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  auto icon = embedded_window_icon();
  if (!icon.empty()) {
    auto* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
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
  std::string uri = std::string(kPageOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(window_);
}

std::string GtkApp::label_of(WebKitWebView* view) const {
  return view && view == view_ ? window_label_ : std::string();
}

void GtkApp::handle_page_message(WebKitWebView* view, const std::string& text) {
  if (!view) view = view_;
  auto msg = nlohmann::json::parse(text, nullptr, false);
  // Without an id no answer can reach the caller.
  bool answerable = msg.is_object() && msg.contains("id") && msg["id"].is_number_integer();
  long long id = answerable ? msg["id"].get<long long>() : 0;
  std::string label = label_of(view);
  if (auto refused = refused_caller(label, view && is_page_uri(webkit_web_view_get_uri(view)))) {
    if (answerable) settle(view, id, false, *refused);
    return;
  }
  if (!answerable) return;
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
    settle(view, id, false, "command name must be a text");
    return;
  }
  std::string cmd = msg["cmd"].get<std::string>();

  if (cmd.rfind("plugin:", 0) == 0) {
    auto bar = cmd.find('|');
    std::string plugin = cmd.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string command = bar == std::string::npos ? std::string() : cmd.substr(bar + 1);
    if (!grant_.allows(plugin, command, label, true)) {
      settle(view, id, false, refused_text(plugin, command, label));
      return;
    }
    run_plugin_command(view, label, id, plugin, command, take_args(msg));
    return;
  }

  CommandCall call;
  call.name = cmd;
  if (msg.contains("bytes") && msg["bytes"].is_array()) {
    std::vector<std::uint8_t> bytes;
    for (const auto& b : msg["bytes"]) {
      bytes.push_back(b.is_number_unsigned() ? static_cast<std::uint8_t>(b.get<unsigned>()) : 0);
    }
    call.payload = std::move(bytes);
  } else {
    call.payload = take_args(msg);
  }
  auto responder = std::make_shared<PageResponder>(weak_from_this(), view, id);
  call.responder = responder;
  if (!invoke_ || !invoke_(shared_from_this(), std::move(call))) {
    responder->reject(fmt::format("Command {} not found", cmd));
  }
}

void GtkApp::run_plugin_command(WebKitWebView* view, const std::string&, long long id,
                                const std::string& plugin, const std::string& command,
                                const nlohmann::json& args) {
  if (plugin == "event" && command == "listen") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
        args["event"].get<std::string>().empty()) {
      settle(view, id, false, "event name must be a non-empty text");
      return;
    }
    settle(view, id, true, nullptr);
    // The bridge holds the page's handler already: hand over what it has not heard yet.
    const auto& name = args["event"].get_ref<const std::string&>();
    for (const auto& payload : page_events_.subscribed(name)) send_page_event(name, payload);
  } else if (plugin == "event" && command == "unlisten") {
    if (args.is_object() && args.contains("event") && args["event"].is_string()) {
      page_events_.unsubscribed(args["event"].get<std::string>());
    }
    settle(view, id, true, nullptr);
  } else if (plugin == "app" && command == "version") {
    settle(view, id, true, context_.version);
  } else if (plugin == "webview" && command == "drag_drop") {
    drag_listener_ = true;
    settle(view, id, true, nullptr);
  } else if (plugin == "dialog" && command == "open" && dialog_enabled_) {
    auto options = args.is_object() ? args.value("options", nlohmann::json::object())
                                    : nlohmann::json::object();
    open_folder_picker(GTK_WINDOW(window_), options,
                       [self = weak_from_this(), view, id](nlohmann::json answer) {
                         if (auto a = self.lock()) a->settle(view, id, true, answer);
                       });
  } else {
    settle(view, id, false, fmt::format("{}.{} is not available in this program", plugin, command));
  }
}

void GtkApp::settle(WebKitWebView* view, long long id, bool ok,
                    const nlohmann::ordered_json& value) {
  if (!view || view != view_) return;  // the window is gone
  std::string script =
      fmt::format("window.__TAVRELUND_IPC__ && window.__TAVRELUND_IPC__.settle({}, {}, {});", id,
                  ok ? "true" : "false", js_value(value));
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkApp::send_drag_event(const nlohmann::json& payload) {
  if (!drag_listener_) return;
  send_page_event("shell://drag-drop", payload);
}

void GtkApp::send_page_event(const std::string& event, const nlohmann::ordered_json& payload) {
  if (!view_) return;  // a failed emission is ignored
  std::string script =
      fmt::format("window.__TAVRELUND_IPC__ && window.__TAVRELUND_IPC__.event({}, {});",
                  js_value(event), js_value(payload));
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  post_to_main([self = weak_from_this(), event, payload] {
    auto app = self.lock();
    if (!app) return;
    std::vector<std::function<void(const std::string&)>> handlers;
    {
      std::lock_guard lock(app->listeners_mutex_);
      if (auto it = app->listeners_.find(event); it != app->listeners_.end()) {
        handlers = it->second;
      }
    }
    if (!handlers.empty()) {
      auto text = util::json::compact(payload);
      for (auto& h : handlers) h(text);
    }
    if (!app->view_) return;  // a failed emission is ignored
    if (app->page_events_.deliver_or_hold(event, payload)) app->send_page_event(event, payload);
  });
}

void GtkApp::listen(const std::string& event, std::function<void(const std::string&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  listeners_[event].push_back(std::move(handler));
}

void GtkApp::focus_main_window() {
  post_to_main([self = weak_from_this()] {
    auto app = self.lock();
    if (!app || !app->window_) return;
    gtk_widget_show(app->window_);
    gtk_window_deiconify(GTK_WINDOW(app->window_));
    gtk_window_present(GTK_WINDOW(app->window_));
  });
}

void GtkApp::confirm(ConfirmRequest request, ConfirmAnswer answer) {
  post_to_main([self = weak_from_this(), request = std::move(request),
                answer = std::move(answer)]() mutable {
    auto app = self.lock();
    if (!app || !app->window_) {
      answer(false);
      return;
    }
    show_confirm_dialog(GTK_WINDOW(app->window_), request, std::move(answer));
  });
}

std::expected<std::vector<std::string>, std::string> GtkApp::launch_links() {
  if (!deep_link_enabled_)
    return std::unexpected(std::string("the deep-link plug-in is not set up"));
  return links_from_args(command_line(), context_.deep_link_schemes());
}

void GtkApp::restart() {
  // The guard stays held: its socket closes only as the new program takes over.
  relaunch();
}

}  // namespace shell::gtk
