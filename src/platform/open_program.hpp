#pragma once
// The system's "open" program: opens a web address in the default browser or a folder in the
// file manager.

#include <expected>
#include <string>

namespace platform {

// The program's name, found through the search path.
extern const char* const kOpenProgram;

// Starts the open program with exactly one argument, as a child that inherits standard input,
// output and error and no other descriptor, with the soft descriptor limit this process was
// started with; no shell is involved. Does not wait for it. A failed start answers the system's
// message with " (os error N)".
std::expected<void, std::string> start_open_program(const std::string& target);

}  // namespace platform
