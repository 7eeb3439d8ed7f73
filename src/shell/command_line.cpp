/*
 * Keeps main's argv in a function-local static: set_command_line fills it, and command_line reads
 * it afterwards.
 */
#include "shell/command_line.hpp"

namespace shell {

namespace {
std::vector<std::string>& storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void set_command_line(int argc, char** argv) { storage().assign(argv, argv + argc); }

const std::vector<std::string>& command_line() { return storage(); }

}  // namespace shell
