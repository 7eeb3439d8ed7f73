// Closing the window with many files in flight: the time from the close request to the end of
// the process, and what is left in the folders.
//
//   xvfb-run -a -s "$X" build/bench/quit_bench [files=1000] [uploads|waits|move] [rounds=5]
//   xvfb-run -a -s "$X" build/bench/quit_bench update-slow|update-silent [rounds=5]
//                                                                 (the last two: quit_update.hpp)
//
// with X="-screen 0 1280x1024x24 -noreset": an X server that resets when its last client leaves
// drops the next round's program if it connects meanwhile.
//
// `uploads`: the server takes every upload and never answers, so every file's upload is on the
// wire. `waits`: the server answers every upload with 429 and a long Retry-After, so every file
// waits on a timer. `move`: one 2 GiB file whose upload fails at once is being copied into an
// error folder on another file system (/dev/shm) when the window closes; `files` is not used. The
// program is built for this benchmark with a 1 ms size-stability wait
// (tests/integration/shell/quit_program.cpp); the fake server runs in a child process.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_server.hpp"
#include "round_figures.hpp"
#ifdef TAVRELUND_UPDATE_PROGRAM
#include "quit_update.hpp"
#endif
#include "integration/shell/x_window.hpp"
#include "support/quit_scene.hpp"
#include "support/test_support.hpp"
#include "util/time_text.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr const char* kSubmit = "/webadmin/api/jobs/submit";

struct Program {
  pid_t pid = -1;
  std::atomic<std::size_t> matches{0};
  std::thread reader;
};

// Starts the program with its standard output read here, counting the lines that hold `marker`.
bool start(Program& program, const std::string& marker) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char* argv[] = {const_cast<char*>(TAVRELUND_QUIT_PROGRAM), nullptr};
  int rc = posix_spawn(&program.pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) return false;
  program.reader = std::thread([fd = fds[0], marker, &program] {
    std::string pending;
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        if (std::string_view(pending.data(), end).find(marker) != std::string_view::npos) {
          ++program.matches;
        }
        pending.erase(0, end + 1);
      }
    }
    close(fd);
  });
  return true;
}

// The exit status, or -1 when the process still runs after `timeout`.
int wait_exit(pid_t pid, milliseconds timeout) {
  auto until = steady_clock::now() + timeout;
  while (steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// The error notes among the disturbed paths: one for each file that failed.
std::size_t notes(const std::vector<std::string>& paths) {
  return std::count_if(paths.begin(), paths.end(), [](auto& p) { return p.ends_with(".log"); });
}

// One round; the seconds from the close request to the end, or a negative value on failure.
// Closes the program's window; the seconds to its end, or a negative value when it did not end
// with status 0.
double close_and_wait(Program& program) {
  auto closed_at = steady_clock::now();
  bool closed =
      testsupport::wait_for_window(program.pid, 1s) && testsupport::close_windows_of(program.pid);
  int status = closed ? wait_exit(program.pid, 60s) : -1;
  double took = duration<double>(steady_clock::now() - closed_at).count();
  if (status < 0) {
    kill(program.pid, SIGKILL);
    waitpid(program.pid, nullptr, 0);
  }
  program.reader.join();
  std::printf("  exit status %s, %.3f s\n", status >= 0 ? std::to_string(status).c_str() : "none",
              took);
  return status == 0 ? took : -1;
}

double round_trip(std::size_t files, bool waits) {
  auto server = bench::start_child_server([waits](testsupport::FakeServer& s) {
    if (waits) {
      s.on("POST", kSubmit,
           testsupport::Reply::json(R"({"error":"slow down"})", 429)
               .with_header("Retry-After", "100000"));
    } else {
      testsupport::Reply never;
      never.stall = true;
      s.on("POST", kSubmit, never);
    }
  });
  testsupport::TempHome home;
  testsupport::TempDir dir;
  auto scene = testsupport::paired_workflow(server.url, dir.path(), files);

  Program program;
  if (!start(program, waits ? "Rate limited uploading" : "Processing file: ")) return -1;
  // The fake server drops some of a thousand connections at once; those files go to the error
  // folder before the close and are counted apart.
  auto until = steady_clock::now() + minutes(10);
  std::size_t failed = 0;
  while (program.matches + failed < files && steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    failed = notes(scene.disturbed());
  }
  std::this_thread::sleep_for(200ms);  // the last claims' uploads reach the wire
  auto before_close = scene.disturbed();

  std::printf("  closing at %s\n", util::log_time_text(std::chrono::system_clock::now()).c_str());
  double took = close_and_wait(program);
  server.stop();

  auto after_exit = scene.disturbed();
  std::vector<std::string> disturbed_by_close;
  for (const auto& path : after_exit) {
    if (std::find(before_close.begin(), before_close.end(), path) == before_close.end()) {
      disturbed_by_close.push_back(path);
    }
  }
  auto disturbed = disturbed_by_close.size();
  std::printf(
      "  %zu of %zu files in flight (%zu failed before the close), disturbed by the close: %zu\n",
      program.matches.load(), files, notes(before_close), disturbed);
  // What happened to them: an error note says so.
  std::size_t shown = 0;
  for (const auto& path : disturbed_by_close) {
    if (!path.ends_with(".log") || ++shown > 3) continue;
    std::printf("    %s: %s", path.c_str(), testsupport::read_file(path).c_str());
  }
  return disturbed == 0 ? took : -1;
}

// One round of `move`: the seconds from the close request to the end, or a negative value when
// the copy was not under way at the close, the program did not end well, or the input file was
// touched or a part of its copy left behind.
double move_round() {
  constexpr off_t kSize = off_t{2} << 30;
  struct stat here {
  }, there{};
  testsupport::TempHome home;
  testsupport::TempDir dir;
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev) {
    std::printf("  no second file system at /dev/shm\n");
    return -1;
  }
  // Nothing listens on port 1: the upload fails at once and the file goes to the error folder.
  auto scene = testsupport::paired_workflow("http://127.0.0.1:1", dir.path(), 0);
  auto elsewhere = fs::path("/dev/shm") / ("tavrelund-quit-" + std::to_string(::getpid()));
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, dir.path() / "error");
  auto big = dir.path() / "in" / "big.tif";
  {
    testsupport::write_file(big, "");
    if (::truncate(big.c_str(), kSize) != 0) return -1;
  }

  Program program;
  if (!start(program, "Processing file: ")) return -1;
  auto copying = [&] {
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(elsewhere, ec)) {
      if (entry.path().extension() == ".part") return entry.file_size(ec);
    }
    return std::uintmax_t{0};
  };
  auto until = steady_clock::now() + minutes(2);
  while (copying() == 0 && steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  std::printf("  closing with %ju of %jd bytes copied\n", copying(), static_cast<intmax_t>(kSize));
  bool under_way = copying() > 0;
  double took = close_and_wait(program);

  std::error_code ec;
  bool input_kept = fs::file_size(big, ec) == static_cast<std::uintmax_t>(kSize);
  auto left = scene.disturbed();
  std::printf("  input in place: %s, left in the error folder: %zu\n", input_kept ? "yes" : "no",
              left.size());
  fs::remove_all(elsewhere, ec);
  return under_way && input_kept && left.empty() ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TAVRELUND_UPDATE_PROGRAM
  if (argc > 1 && std::string_view(argv[1]).starts_with("update-")) {
    return bench::update_quit::run(std::string_view(argv[1]) == "update-slow",
                                   argc > 2 ? std::stoi(argv[2]) : 5);
  }
#endif
  std::size_t files = argc > 1 ? std::stoul(argv[1]) : 1000;
  std::string mode = argc > 2 ? argv[2] : "uploads";
  bool waits = mode == "waits";
  int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  if (mode == "move") {
    std::printf("2 GiB move to another file system, %d rounds\n", rounds);
  } else {
    std::printf("%zu files, %s, %d rounds\n", files, waits ? "rate-limit waits" : "uploads stalled",
                rounds);
  }
  return bench::run_rounds(
      rounds, [&] { return mode == "move" ? move_round() : round_trip(files, waits); });
}
