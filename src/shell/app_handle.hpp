#pragma once
// What the core sees of the application shell. The GTK shell implements it; tests use a
// recording fake. Copies of the shared pointer are the "clones" of the handle that tasks keep.

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/confirm_dialog.hpp"

namespace shell {

class Updater;  // filled in by the updater; may be absent

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window. Callable from any thread; a failed emission is ignored.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

  // Listens to a named event for the life of the process; the handler receives the payload text.
  virtual void listen(const std::string& event,
                      std::function<void(const std::string&)> handler) = 0;

  // Asks the window "main" to show, unminimize and take focus, in that order; failures ignored.
  virtual void focus_main_window() = 0;

  // Shows the question in a native dialog in front of the window "main". Callable from any
  // thread; `answer` is called exactly once, from any thread (false at once without a window).
  virtual void confirm(ConfirmRequest request, ConfirmAnswer answer) = 0;

  // The links the program was launched with: an error, nothing, or the list.
  virtual std::expected<std::vector<std::string>, std::string> launch_links() = 0;

  virtual std::string package_version() = 0;

  // Replaces the process with the program anew; does not return on success.
  virtual void restart() = 0;

  // The updater plug-in, or null when none is registered.
  virtual Updater* updater() = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace shell
