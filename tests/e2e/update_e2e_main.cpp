// The program as the update test runs it: the same program, but its updater asks the test's
// loopback server, named in TAVRELUND_UPDATE_ENDPOINT as the server binds a port of its own, and
// trusts the test's signing key and certificate authority, fixed when this test build is made.

#include <cstdlib>
#include <iostream>

#include "program/run.hpp"
#include "shell/command_line.hpp"
#include "util/timing.hpp"

int main(int argc, char** argv) {
  shell::set_command_line(argc, argv);
  // The test's server holds the start-up check's manifest until the page listens, which on a busy
  // machine can take a while; the check need not wait on its own.
  util::timing().update_check_delay = std::chrono::milliseconds(0);
  util::timing().update_stall_timeout = std::chrono::seconds(180);
  app::updates::UpdaterSettings settings;
  const char* endpoint = std::getenv("TAVRELUND_UPDATE_ENDPOINT");
  if (!endpoint) {
    std::cerr << "TAVRELUND_UPDATE_ENDPOINT names no update server\n";
    return 2;
  }
  settings.endpoints = {endpoint};
  settings.pubkey = TAVRELUND_E2E_UPDATE_PUBKEY;
  settings.ca_file = TAVRELUND_E2E_UPDATE_CA_FILE;
  program::run(std::move(settings));
  return 0;
}
