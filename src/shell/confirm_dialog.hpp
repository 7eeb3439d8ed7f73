#pragma once
// A yes-or-no question put to the user in a native dialog of the shell, in front of the window
// "main". The shell implements AppHandle::confirm; the app awaits the answer. The same dialog
// tells the page's messages, with one button.

#include <functional>
#include <string>

namespace shell {

struct ConfirmRequest {
  std::string title;
  std::string message;        // the question
  std::string detail;         // plain text under it; may be empty
  std::string confirm_label;  // the choice that goes on
  std::string cancel_label;   // the choice that changes nothing; empty for a message
};

// Called once: true for the confirm choice, false for the cancel choice or a closed dialog.
using ConfirmAnswer = std::function<void(bool)>;

}  // namespace shell
