#pragma once
// The process's command line as main received it, kept for the shell (launch links, restart).

#include <string>
#include <vector>

namespace shell {

void set_command_line(int argc, char** argv);
const std::vector<std::string>& command_line();  // argv[0] first

}  // namespace shell
