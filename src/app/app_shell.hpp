#pragma once
// The shell as the setup step and the command table see it: the ports of the subsystems they
// start, and the listeners. shell_adapter.hpp serves it from the shell's handle; tests fake it.

#include <functional>
#include <memory>
#include <string>

#include "app/event_shell.hpp"
#include "app/pairing_shell.hpp"
#include "app/update_shell.hpp"

namespace app {

class AppShell : public PairingShell, public EventShell, public UpdateShell {
 public:
  // Listens to a named event for the life of the process; the handler receives the payload text.
  virtual void listen(const std::string& event,
                      std::function<void(const std::string&)> handler) = 0;
};

using AppShellPtr = std::shared_ptr<AppShell>;

}  // namespace app
