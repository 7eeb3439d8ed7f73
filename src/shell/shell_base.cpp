/*
 * Routes messages from the page either to the built-in plug-in commands or to the program's invoke
 * handler, and sends answers and events back as script. Each page call carries an id, and settle
 * hands that id and its result to the page's bridge. PageResponder lets a command answer from any
 * thread by posting the answer to the main thread, at most once. emit feeds two audiences:
 * handlers registered through listen, which are guarded by a mutex, and the page, through
 * PageListeners, which holds events until the page listens. run drives the backend's hooks in this
 * order: window, setup, Ready, loop, Exit.
 */
#include "shell/shell_base.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

#include "shell/command_line.hpp"
#include "shell/deep_links.hpp"
#include "shell/page_caller.hpp"
#include "shell/relaunch.hpp"
#include "util/json_write.hpp"

namespace shell {

namespace {

// This is compact output with ensure_ascii on; invalid UTF-8 is replaced instead of throwing.
std::string js_value(const nlohmann::ordered_json& value) {
  // ASCII-only JSON is a valid script literal, line separators included.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
std::string js_value(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}
// A string becomes a quoted JSON literal, so event names are escaped the same way as payloads.
std::string js_value(const std::string& text) { return js_value(nlohmann::json(text)); }

// Answers one page call by id, from any thread, at most once.
class PageResponder : public Responder {
 public:
  PageResponder(std::weak_ptr<ShellBase> app, MainThreadPost post, PageView view, long long id)
      : app_(std::move(app)), post_(post), view_(view), id_(id) {}

  void resolve(const nlohmann::ordered_json& value) override { send(true, value); }
  void reject(const std::string& error) override { send(false, error); }

 private:
  void send(bool ok, nlohmann::ordered_json value) {
    // The exchange lets the first of resolve or reject win, even across threads; any later call
    // does nothing.
    if (done_.exchange(true)) return;
    post_([app = app_, view = view_, id = id_, ok, value = std::move(value)] {
      // The weak handle drops an answer that arrives after the shell is gone.
      if (auto a = app.lock()) a->settle(view, id, ok, value);
    });
  }

  std::weak_ptr<ShellBase> app_;
  MainThreadPost post_;
  PageView view_;
  long long id_;
  std::atomic<bool> done_{false};
};

// The call's arguments, moved out of the message (an empty object when it has none): a copy
// would recurse once per level of nesting, and the page may nest them deeply.
nlohmann::json take_args(nlohmann::json& msg) {
  auto it = msg.find("args");
  return it == msg.end() ? nlohmann::json::object() : std::move(*it);
}

}  // namespace

ShellBase::ShellBase(AppContext context, AssetTable assets, PermissionGrant grant,
                     MainThreadPost post)
    : context_(std::move(context)), assets_(assets), grant_(grant), post_(post) {}

ShellBase::~ShellBase() = default;

void ShellBase::run(RunCallback callback) {
  // When the loop is ready: the window first, then the setup step, before any page call is read.
  run_loop_impl([this, &callback] {
    const auto& config = *context_.window("main");
    window_label_ = config.label;
    create_window_impl(config);
    if (setup_) setup_(shared_from_this());
    if (callback) callback(shared_from_this(), RunEvent::Ready);
  });
  // The quit begins: a later launch waits for this program to end and then starts anew.
  if (instance_guard_) instance_guard_->refuse_launches();
  // Exit is delivered only after the loop has ended.
  if (callback) callback(shared_from_this(), RunEvent::Exit);
  // No event is delivered any more; the listeners hold the app's handle.
  std::lock_guard lock(listeners_mutex_);
  // Clearing happens under the mutex, so emit tasks that run later find no handlers.
  listeners_.clear();
}

std::string ShellBase::label_of(PageView view) const {
  // Only the window's current view has a label. A stale or foreign view gets an empty one, which
  // refused_caller rejects.
  return view && view == view_impl() ? window_label_ : std::string();
}

void ShellBase::handle_page_message(PageView view, const std::string& text) {
  if (!view) view = view_impl();
  // Parsing does not throw. Bad JSON yields a discarded value that is not an object, so the
  // message counts as unanswerable.
  auto msg = nlohmann::json::parse(text, nullptr, false);
  // Without an id no answer can reach the caller.
  bool answerable = msg.is_object() && msg.contains("id") && msg["id"].is_number_integer();
  long long id = answerable ? msg["id"].get<long long>() : 0;
  std::string label = label_of(view);
  // The caller check comes first, so a refused caller still gets an answer when it sent an id.
  if (auto refused = refused_caller(label, view && shows_page_impl(view))) {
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
    // 7 is the length of "plugin:". "plugin:event|listen" gives plugin "event" and command
    // "listen"; without a bar, the whole rest is the plugin and the command is empty.
    std::string plugin = cmd.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    std::string command = bar == std::string::npos ? std::string() : cmd.substr(bar + 1);
    // local_origin is passed as true because refused_caller already required the embedded page.
    if (!grant_.allows(plugin, command, label, true)) {
      settle(view, id, false, refused_text(plugin, command, label));
      return;
    }
    run_plugin_command(view, id, plugin, command, take_args(msg));
    return;
  }

  CommandCall call;
  call.name = cmd;
  if (msg.contains("bytes") && msg["bytes"].is_array()) {
    std::vector<std::uint8_t> bytes;
    for (const auto& b : msg["bytes"]) {
      // Any element that is not an unsigned integer becomes 0, and the cast keeps only the low
      // byte: 300 becomes 44.
      bytes.push_back(b.is_number_unsigned() ? static_cast<std::uint8_t>(b.get<unsigned>()) : 0);
    }
    call.payload = std::move(bytes);
  } else {
    call.payload = take_args(msg);
  }
  // The responder holds only a weak handle, so it may outlive the shell.
  auto responder = std::make_shared<PageResponder>(weak_from_this(), post_, view, id);
  call.responder = responder;
  // A missing invoke handler, or one that answers false, rejects the call with "Command … not
  // found".
  if (!invoke_ || !invoke_(shared_from_this(), std::move(call))) {
    responder->reject(fmt::format("Command {} not found", cmd));
  }
}

void ShellBase::run_plugin_command(PageView view, long long id, const std::string& plugin,
                                   const std::string& command, const nlohmann::json& args) {
  if (plugin == "event" && command == "listen") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
        args["event"].get<std::string>().empty()) {
      settle(view, id, false, "event name must be a non-empty text");
      return;
    }
    settle(view, id, true, nullptr);
    // The bridge holds the page's handler already: hand over what it has not heard yet.
    const auto& name = args["event"].get_ref<const std::string&>();
    // subscribed has already counted this listener, so events emitted after this point go straight
    // to the page.
    for (const auto& payload : page_listeners_.subscribed(name)) send_page_event(name, payload);
  } else if (plugin == "event" && command == "unlisten") {
    if (args.is_object() && args.contains("event") && args["event"].is_string()) {
      page_listeners_.unsubscribed(args["event"].get<std::string>());
    }
    settle(view, id, true, nullptr);
  } else if (plugin == "app" && command == "version") {
    settle(view, id, true, context_.version);
  } else if (plugin == "webview" && command == "drag_drop") {
    // In this code the flag is only ever set, never cleared.
    drag_listener_ = true;
    settle(view, id, true, nullptr);
  } else if (plugin == "dialog" && command == "open" && dialog_enabled_) {
    auto options = args.is_object() ? args.value("options", nlohmann::json::object())
                                    : nlohmann::json::object();
    // The picker answers later, possibly after the shell is gone, so only a weak handle is kept.
    pick_folder_impl(options, [self = weak_from_this(), view, id](nlohmann::json answer) {
      if (auto a = self.lock()) a->settle(view, id, true, answer);
    });
  } else {
    settle(view, id, false, fmt::format("{}.{} is not available in this program", plugin, command));
  }
}

void ShellBase::settle(PageView view, long long id, bool ok, const nlohmann::ordered_json& value) {
  // An answer for a view that is no longer the window's is dropped, so late answers after the
  // window closes go nowhere.
  if (!view || view != view_impl()) return;  // the window is gone
  evaluate_script_impl(
      view, fmt::format("window.__TAVRELUND_IPC__ && window.__TAVRELUND_IPC__.settle({}, {}, {});",
                        id, ok ? "true" : "false", js_value(value)));
}

void ShellBase::send_drag_event(const nlohmann::json& payload) {
  if (!drag_listener_) return;
  send_page_event("shell://drag-drop", payload);
}

void ShellBase::send_page_event(const std::string& event, const nlohmann::ordered_json& payload) {
  auto view = view_impl();
  if (!view) return;  // a failed emission is ignored
  evaluate_script_impl(
      view, fmt::format("window.__TAVRELUND_IPC__ && window.__TAVRELUND_IPC__.event({}, {});",
                        js_value(event), js_value(payload)));
}

void ShellBase::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  post_([self = weak_from_this(), event, payload] {
    auto app = self.lock();
    if (!app) return;
    std::vector<std::function<void(const std::string&)>> handlers;
    {
      std::lock_guard lock(app->listeners_mutex_);
      if (auto it = app->listeners_.find(event); it != app->listeners_.end()) {
        // Handlers are copied out and run without the lock, so a handler can call listen without
        // deadlocking.
        handlers = it->second;
      }
    }
    if (!handlers.empty()) {
      // The payload is serialized once and shared by all handlers.
      auto text = util::json::compact(payload);
      for (auto& h : handlers) h(text);
    }
    // With no window, the page part is skipped and the payload is not held either.
    if (!app->view_impl()) return;  // a failed emission is ignored
    if (app->page_listeners_.deliver_or_hold(event, payload)) app->send_page_event(event, payload);
  });
}

void ShellBase::listen(const std::string& event, std::function<void(const std::string&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  listeners_[event].push_back(std::move(handler));
}

void ShellBase::focus_main_window() {
  post_([self = weak_from_this()] {
    if (auto app = self.lock()) app->focus_window_impl();
  });
}

void ShellBase::confirm(ConfirmRequest request, ConfirmAnswer answer) {
  post_([self = weak_from_this(), request = std::move(request),
         answer = std::move(answer)]() mutable {
    auto app = self.lock();
    // When the shell is gone, the caller is answered false, so the answer callback is still
    // called.
    if (!app) {
      answer(false);
      return;
    }
    app->confirm_impl(request, std::move(answer));
  });
}

std::expected<std::vector<std::string>, std::string> ShellBase::launch_links() {
  // Launch links are read from the command line only when the deep-link plug-in is set up.
  if (!deep_link_enabled_)
    return std::unexpected(std::string("the deep-link plug-in is not set up"));
  return links_from_args(command_line(), context_.deep_link_schemes());
}

void ShellBase::restart() {
  // The guard stays held: its socket closes only as the new program takes over.
  relaunch();
}

}  // namespace shell
