#pragma once
// What pairing needs of the shell: the links the program was launched with, the window to bring
// forward, the question before a server switch, and the events that end a pairing.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/confirm_dialog.hpp"

namespace app {

class PairingShell {
 public:
  virtual ~PairingShell() = default;

  // Sends an event to the page; callable from any thread. A failed emission is ignored.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

  // Puts the question to the user; `answer` is called exactly once, from any thread.
  virtual void confirm(shell::ConfirmRequest request, shell::ConfirmAnswer answer) = 0;

  // The links the program was launched with: an error, nothing, or the list.
  virtual std::expected<std::vector<std::string>, std::string> launch_links() = 0;

  // Brings the window "main" forward; failures ignored.
  virtual void focus_main_window() = 0;
};

using PairingShellPtr = std::shared_ptr<PairingShell>;

}  // namespace app
