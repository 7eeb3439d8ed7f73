// The program as the quit test and benchmark run it: the same program, with a size-stability wait
// of 1 ms so that a thousand files are claimed within seconds, and no updater endpoint to ask, so
// nothing but loopback is reached and no update check is under way at the close.

#include "program/run.hpp"
#include "shell/command_line.hpp"
#include "util/timing.hpp"

int main(int argc, char** argv) {
  shell::set_command_line(argc, argv);
  util::timing().size_stability_wait = std::chrono::milliseconds(1);
  program::run(app::updates::UpdaterSettings{});
  return 0;
}
