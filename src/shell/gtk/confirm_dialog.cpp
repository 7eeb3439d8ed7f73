#include "shell/gtk/confirm_dialog.hpp"

#include <utility>

namespace shell::gtk {

namespace {

struct Pending {
  ConfirmAnswer answer;
  bool answered = false;

  void settle(bool yes) {
    if (answered) return;
    answered = true;
    answer(yes);
  }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<Pending*>(data)->settle(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Destroyed without a response (the parent window closed): that is no consent.
void on_destroy(GtkWidget*, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->settle(false);
  delete pending;
}

}  // namespace

GtkWidget* show_confirm_dialog(GtkWindow* parent, const ConfirmRequest& request,
                               ConfirmAnswer answer) {
  const bool question = !request.cancel_label.empty();
  // Plain text, never markup: the texts may carry what a link or the page brought in.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      request.message.c_str());
  if (!request.detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             request.detail.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  if (question) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
  // Enter alone must not agree to a question; it does close a message.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                  question ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);

  auto* pending = new Pending{std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

}  // namespace shell::gtk
