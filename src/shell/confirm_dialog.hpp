#pragma once
// A yes-or-no question put to the user in a native dialog of the shell, in front of the window
// "main". The shell implements AppHandle::confirm; the core awaits the answer with `confirm`.

#include <asio/awaitable.hpp>
#include <functional>
#include <string>

namespace shell {

class AppHandle;

struct ConfirmRequest {
  std::string title;
  std::string message;        // the question
  std::string detail;         // plain text under it; may be empty
  std::string confirm_label;  // the choice that goes on
  std::string cancel_label;   // the choice that changes nothing
};

// Called once: true for the confirm choice, false for the cancel choice or a closed dialog.
using ConfirmAnswer = std::function<void(bool)>;

// Asks through the shell and resumes on the calling coroutine's executor with the answer.
asio::awaitable<bool> confirm(AppHandle& app, ConfirmRequest request);

}  // namespace shell
