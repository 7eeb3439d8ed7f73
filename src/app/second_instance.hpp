#pragma once
// A second launch of the program, handed over by the single-instance guard.

#include <string>
#include <vector>

#include "app/pairing.hpp"
#include "app/pairing_shell.hpp"

namespace app {

// Copies of the arguments that begin with "tavrelund://" (byte for byte), in their order.
std::vector<std::string> collect_pairing_links(const std::vector<std::string>& args);

// The single-instance guard's handler. `args` is the second launch's argument list (program path
// first); `cwd` its working folder, which is not used. Logs the launch with every pairing token
// left out, brings the window "main" forward, and starts a pairing for each link among the
// arguments. Returns at once; callable from any thread.
void on_second_instance(Pairings pairings, PairingShellPtr shell, std::vector<std::string> args,
                        std::string cwd);

}  // namespace app
