// Serves the embedded page from the page's own URI scheme and refuses every other address.

#include <cstring>
#include <string>

#include "shell/gtk/gtk_app.hpp"

namespace shell::gtk {

namespace {

// Handles every request on the page scheme. `data` is the GtkApp given at registration. Only URIs
// that begin with the page origin and a slash look up an asset; any other host or form falls
// through to the 404 branch.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The asset table is keyed by path alone, so a query or fragment is cut off: "/app.js?v=2" looks
  // up "/app.js".
  path = path.substr(0, path.find_first_of("?#"));
  std::optional<Asset> asset;
  if (uri.rfind(std::string(kPageOrigin) + "/", 0) == 0) {
    asset = app->assets().find(path == "/" || path.empty() ? "/index.html" : path);
  }
  GInputStream* stream;
  WebKitURISchemeResponse* response;
  if (asset) {
    // g_bytes_new copies the asset's bytes. The memory stream takes its own reference to them, so
    // the local one is dropped at once.
    auto* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  } else {
    static const char kNotFound[] = "Not Found";
    // The literal is static, so no free function is passed. The length leaves out the terminating
    // zero: 10 bytes of storage give 9 bytes of body.
    stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
    response = webkit_uri_scheme_response_new(stream, sizeof kNotFound - 1);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  // The response and the stream were each created here with one reference, and both are released
  // after the request is finished.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Navigation stays on the page origin, new windows are refused, and a response WebKit cannot
// display is ignored. Answering TRUE marks the decision as taken; FALSE leaves the case to
// WebKit's default handling.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      auto* request = webkit_navigation_action_get_request(action);
      if (is_page_uri(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);  // one window only
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);  // never download
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  std::string prefix = std::string(kPageOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

void register_page_scheme(WebKitWebContext* context, GtkApp* app) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, app, nullptr);
  // Newer WebKitGTK bypasses a custom scheme for fetches unless it is secure and CORS-enabled.
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

void install_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
}

}  // namespace shell::gtk
