#pragma once
// The confirmation dialog of the GTK shell: a modal message dialog over the parent window.

#include <gtk/gtk.h>

#include "shell/confirm_dialog.hpp"

namespace shell::gtk {

// Shows the question on the main thread and returns the dialog. `answer` is called exactly once:
// with true when the confirm button is chosen, with false for the cancel button, a closed dialog
// or a parent window that goes away first. Without a cancel label the dialog is a message with
// the confirm button alone.
GtkWidget* show_confirm_dialog(GtkWindow* parent, const ConfirmRequest& request,
                               ConfirmAnswer answer);

}  // namespace shell::gtk
