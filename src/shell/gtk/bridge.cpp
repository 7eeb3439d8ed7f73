// The bridge: the global API object placed in the page before its scripts run, and the receiving
// end of its messages. The page sends {id, cmd, args}; the answer comes back by id.

#include <string>

#include "shell/gtk/gtk_app.hpp"

namespace shell::gtk {

namespace {

// This name has to match three places: the messageHandlers property the script reads, the signal
// detail, and the handler registration in install_bridge.
constexpr const char* kHandlerName = "tavrelund";

// The script returns at once if the global already exists, so a second injection changes nothing.
// Calls are matched to answers by an increasing id. The shell answers through settle, which
// ignores ids it no longer holds, so a duplicate answer is dropped. Byte arguments travel as an
// array of numbers in "bytes" instead of "args". Event dispatch iterates over a copy, so a handler
// that unlistens during dispatch is safe, and one handler's error does not stop the others. Both
// globals are defined non-writable and frozen.
constexpr const char* kBridgeScript = R"js(
(() => {
  if (window.__TAVRELUND__) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.tavrelund;
  const pending = new Map();
  const listeners = new Map();  // event name -> Map(listener id -> handler)
  let nextCall = 1;
  let nextListener = 1;

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      if (!channel) { reject('the shell bridge is not available'); return; }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      const message = { id, cmd };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                                 : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message.bytes = Array.from(view);
      } else {
        message.args = args === undefined ? {} : args;
      }
      try {
        channel.postMessage(JSON.stringify(message));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function addListener(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return id;
  }

  // The handler is in place before the shell is asked, so the events the shell held for this
  // name reach it when the subscription is answered.
  async function listen(event, handler) {
    const id = addListener(event, handler);
    try {
      await invoke('plugin:event|listen', { event });
    } catch (e) {
      listeners.get(event).delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }

  function unlisten(event, id) {
    const m = listeners.get(event);
    if (!m || !m.delete(id)) return Promise.resolve();
    return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  }

  const internal = Object.freeze({
    settle(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    event(name, payload) {
      const m = listeners.get(name);
      if (!m) return;
      for (const [id, handler] of Array.from(m)) {
        try { handler({ event: name, id, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, '__TAVRELUND_IPC__', { value: internal });

  const currentWebview = Object.freeze({
    label: 'main',
    async onDragDropEvent(handler) {
      await invoke('plugin:webview|drag_drop', {});
      const id = addListener('shell://drag-drop', handler);
      return () => { const m = listeners.get('shell://drag-drop'); if (m) m.delete(id); };
    },
  });

  Object.defineProperty(window, '__TAVRELUND__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
      app: Object.freeze({ getVersion: () => invoke('plugin:app|version', {}) }),
      dialog: Object.freeze({ open: (options = {}) => invoke('plugin:dialog|open', { options }) }),
      webview: Object.freeze({ getCurrentWebview: () => currentWebview }),
    }),
  });
})();
)js";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The script only ever posts JSON.stringify output, so anything that is not a string is dropped.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // The manager belongs to one web view; find it through the app.
  std::string message = text ? text : "";
  g_free(text);
  // The message is passed on as raw text; the app does all decoding of id, cmd and arguments.
  app->handle_page_message(nullptr, message);
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, GtkApp* app) {
  // The script is injected into the top frame only, at document start, so the global exists before
  // any of the page's own scripts run.
  auto* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager now holds the script, so the local reference is released.
  webkit_user_script_unref(script);
  std::string signal = std::string("script-message-received::") + kHandlerName;
  // The handler is connected before the name is registered, so no message can arrive without a
  // receiver.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), app);
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName);
}

}  // namespace shell::gtk
