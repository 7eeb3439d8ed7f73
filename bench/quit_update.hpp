#pragma once
// The quit benchmark's update cases. The program is the test build with test updater settings
// (tests/e2e: tavrelund-connect-update-e2e), which asks a loopback HTTPS server on the port built
// into it; the server runs in a child process.
//
//   update-slow    the install command (called through the page, the program driven by
//                  WebKitWebDriver) downloads a 64 MiB package that arrives at about 1 MiB/s;
//                  the close comes while it is on the wire.
//   update-silent  the start-up check's manifest request meets a server that has done the TLS
//                  handshake and read the request, and then says nothing.
//
// Each round: the time from the close request to the end of the process, its exit status, and
// whether the program's file is as it was and alone in its folder (no package left beside it).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "child_server.hpp"
#include "integration/shell/webdriver.hpp"
#include "integration/shell/x_window.hpp"
#include "round_figures.hpp"
#include "support/test_support.hpp"
#include "update_fixtures.hpp"

namespace bench::update_quit {

namespace fs = std::filesystem;
using namespace std::chrono;

// Serves the manifest (and, for `slow`, the package) on a port of its own, and touches a file
// named after each requested path in `seen` as the request arrives. Answers its address.
inline ChildServer serve(bool slow, const fs::path& seen) {
  return start_child([slow, seen] {
    const fs::path material = TAVRELUND_UPDATE_MATERIAL;
    static updatetest::UpdateServer server(material / "server.pem", material / "server.key");
    server.on_request([seen](const std::string& path) {
      testsupport::write_file(seen / fs::path(path).filename(), "");
    });
    const std::string base = server.url("");
    nlohmann::json manifest = {
        {"version", "99.0.0"},
        {"platforms",
         {{"linux-x86_64", {{"url", base + "/package"}, {"signature", "bm90IGNoZWNrZWQ="}}}}}};
    auto reply = updatetest::Reply::of(manifest.dump());
    if (!slow) reply.after(hours(1));
    server.set("/downloads/latest.json", reply);
    if (slow) {
      std::string package(std::size_t{64} << 20, 'p');
      package.replace(0, 4,
                      "\x7f"
                      "ELF");
      server.set("/package", updatetest::Reply::of(std::move(package))
                                 .in_chunks(std::vector<std::size_t>(1024, 64 << 10)));
    }
    return base;
  });
}

template <class Ready>
bool wait_until(Ready ready, milliseconds timeout) {
  const auto until = steady_clock::now() + timeout;
  while (steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The process that runs `exe`, once there is one.
inline pid_t process_of(const fs::path& exe) {
  pid_t found = -1;
  wait_until(
      [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
          const auto name = entry.path().filename().string();
          if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
          if (fs::read_symlink(entry.path() / "exe", ec) == exe) found = std::stoi(name);
        }
        return found > 0;
      },
      60s);
  return found;
}

struct Closed {
  double seconds = -1;
  int status = -1;  // -1: still running, or never closed
};

// Closes the window of `pid` and waits for `exited` to tell its exit status.
template <class Exited>
Closed close_and_wait(pid_t pid, Exited exited) {
  Closed closed;
  if (!testsupport::wait_for_window(pid, 60s)) return closed;
  const auto closed_at = steady_clock::now();
  if (!testsupport::close_windows_of(pid)) return closed;
  wait_until([&] { return (closed.status = exited()) >= 0; }, 60s);
  closed.seconds = duration<double>(steady_clock::now() - closed_at).count();
  return closed;
}

inline Closed silent_round(const fs::path& program, const fs::path& seen) {
  pid_t pid = testsupport::spawn({program.string()});
  Closed closed;
  if (pid > 0 && wait_until([&] { return fs::exists(seen / "latest.json"); }, 60s)) {
    closed = close_and_wait(pid, [pid] {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != pid) return -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    });
  }
  if (closed.status < 0 && pid > 0) testsupport::stop(pid);
  return closed;
}

// The program runs under WebKitWebDriver, which is its parent: a wrapper script records its exit
// status.
inline Closed slow_round(const fs::path& program, const fs::path& dir) {
  const auto wrapper = dir / "run.sh";
  const auto status_file = dir / "status";
  testsupport::write_file(wrapper, "#!/bin/sh\n'" + program.string() + "' \"$@\"\necho $? > '" +
                                       status_file.string() + "'\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  testsupport::WebDriver driver{TAVRELUND_WEBDRIVER};
  Closed closed;
  if (auto started = driver.start_session(wrapper.string(), {"--automation"}); !started) {
    std::printf("  webdriver: %s\n", started.error().c_str());
    return closed;
  }
  const bool loaded = wait_until(
      [&] {
        return driver
                   .execute(
                       "return !!(window.__TAVRELUND__ && document.readyState === "
                       "'complete');")
                   .value_or(false) == true;
      },
      60s);
  auto installing = driver.execute_async(R"js(
    const done = arguments[0];
    window.__chunks = 0;
    window.__TAVRELUND__.event.listen('update-download-progress', () => { window.__chunks++; })
      .then(() => { window.__TAVRELUND__.core.invoke('install_update').catch(() => {}); done(true); },
            e => done(String(e)));
  )js");
  const bool on_the_wire = loaded && installing && *installing == true &&
                           wait_until(
                               [&] {
                                 auto chunks =
                                     driver.execute("return window.__chunks;").value_or(0);
                                 return chunks.is_number() && chunks.get<int>() >= 2;
                               },
                               60s);
  pid_t pid = on_the_wire ? process_of(program) : -1;
  if (pid > 0) {
    closed = close_and_wait(pid, [&] {
      auto text = fs::exists(status_file) ? testsupport::read_file(status_file) : "";
      return text.ends_with('\n') ? std::stoi(text) : -1;
    });
  }
  std::printf("  %s\n",
              on_the_wire ? "download on the wire at the close" : "the download did not start");
  if (closed.status < 0 && pid > 0) kill(pid, SIGKILL);
  return closed;
}

// One round; the seconds from the close request to the end, or a negative value on failure.
inline double round_trip(bool slow) {
  testsupport::TempHome home;
  testsupport::TempDir dir;
  const auto bin = dir.path() / "bin";
  const auto seen = dir.path() / "seen";
  fs::create_directories(bin);
  fs::create_directories(seen);
  const auto program = bin / "tavrelund-connect";
  fs::copy_file(TAVRELUND_UPDATE_PROGRAM, program);
  fs::permissions(program, fs::perms::owner_all);
  const auto bytes = testsupport::read_file(program);

  auto server = serve(slow, seen);
  // The test program asks the address in its environment; its children inherit it.
  setenv("TAVRELUND_UPDATE_ENDPOINT", (server.url + "/downloads/latest.json").c_str(), 1);
  auto closed = slow ? slow_round(program, dir.path()) : silent_round(program, seen);
  server.stop();

  const bool in_place = testsupport::read_file(program) == bytes &&
                        std::distance(fs::directory_iterator(bin), fs::directory_iterator()) == 1;
  std::printf("  exit status %s, %.3f s, program file %s\n",
              closed.status >= 0 ? std::to_string(closed.status).c_str() : "none", closed.seconds,
              in_place ? "as it was" : "CHANGED or not alone");
  return closed.status == 0 && in_place ? closed.seconds : -1;
}

inline int run(bool slow, int rounds) {
  std::printf("update %s, %d rounds\n", slow ? "download on the wire" : "check on a silent server",
              rounds);
  return run_rounds(rounds, [slow] { return round_trip(slow); });
}

}  // namespace bench::update_quit
