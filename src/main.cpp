#include "app/run.hpp"
#include "platform/restart.hpp"
#include "shell/command_line.hpp"

int main(int argc, char** argv) {
  shell::set_command_line(argc, argv);
  // Resolved now, while it still names this program: an update renames a new file over it.
  (void)platform::executable_path();
  app::run();
  return 0;
}
