#include "app/run.hpp"
#include "shell/command_line.hpp"

int main(int argc, char** argv) {
  shell::set_command_line(argc, argv);
  app::run(app::updates::release_updater_settings());
  return 0;
}
