// The dialog plug-in's picker: the native folder (or file) chooser.

#include <filesystem>
#include <memory>
#include <string>

#include "shell/gtk/gtk_app.hpp"

namespace shell::gtk {

namespace {

// Holds the chooser, whose reference is released in on_response, and the callback that receives
// the result.
struct Pending {
  GtkFileChooserNative* chooser;
  std::function<void(nlohmann::json)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Taking ownership here frees the pending record however the response ends.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // The answer stays JSON null for a cancel, a closed chooser or an accept without a filename.
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer = std::string(path);
      g_free(path);
    }
  }
  g_object_unref(pending->chooser);
  pending->done(std::move(answer));
}

}  // namespace

void open_folder_picker(GtkWindow* parent, const nlohmann::json& options,
                        std::function<void(nlohmann::json)> done) {
  // Options that are not an object fall back to choosing a file with the default title.
  bool directory = options.is_object() && options.value("directory", false);
  std::string title = directory ? "Choose a folder" : "Choose a file";
  if (options.is_object() && options.contains("title") && options["title"].is_string()) {
    title = options["title"].get<std::string>();
  }
  auto* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (options.is_object() && options.contains("defaultPath") &&
      options["defaultPath"].is_string()) {
    std::filesystem::path start = options["defaultPath"].get<std::string>();
    std::error_code ec;
    // The wizard proposes folders that may not exist yet: start in the nearest one that does.
    while (!start.empty() && !std::filesystem::is_directory(start, ec) &&
           start != start.parent_path()) {
      start = start.parent_path();
    }
    if (!start.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  }
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace shell::gtk
