/*
 * Records the command line, then runs the program with the release updater's settings.
 */
#include "program/run.hpp"
#include "shell/command_line.hpp"

int main(int argc, char** argv) {
  shell::set_command_line(argc, argv);
  program::run(app::updates::release_updater_settings());
  return 0;
}
