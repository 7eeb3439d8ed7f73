// The fake server on its own, for trying the program by hand (scripts/run.sh --demo) and for the
// window test: a test double of the image-processing server, not the real service. It answers
// both flavours on 127.0.0.1, pairs any token, lists two channels and hands each uploaded file
// back as its result. It prints its address on the first line and runs until SIGINT or SIGTERM.
//
//   demo_server [--api-base /webadmin/api]

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "support/fake_server.hpp"

int main(int argc, char** argv) {
  std::string api_base = "/webadmin/api";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--api-base") == 0 && i + 1 < argc) {
      api_base = argv[++i];
    } else {
      std::cerr << "usage: demo_server [--api-base PATH]\n";
      return 2;
    }
  }

  // Block the stop signals before the server's threads start, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  testsupport::FakeServer server;
  server.serve_demo(api_base);
  std::cout << server.url() << std::endl;

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
