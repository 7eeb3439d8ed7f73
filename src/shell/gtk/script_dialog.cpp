// The page's alert() and confirm() in the program's own message dialog, titled as the window,
// instead of WebKit's dialog inside the view that names the page's address.

#include <string>

#include "shell/gtk/confirm_dialog.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace shell::gtk {

namespace {

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // The page asks nothing else; prompts and leave-page questions keep WebKit's own dialog.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  const char* title = gtk_window_get_title(GTK_WINDOW(window));
  ConfirmRequest request{title ? title : "", webkit_script_dialog_get_message(dialog), "",
                         confirm ? "OK" : "Close", confirm ? "Cancel" : ""};
  // The page waits until the dialog is closed; it is answered once, also when the window goes.
  webkit_script_dialog_ref(dialog);
  show_confirm_dialog(GTK_WINDOW(window), request, [dialog, confirm](bool yes) {
    if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, yes);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  return TRUE;
}

}  // namespace

void install_script_dialogs(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

}  // namespace shell::gtk
