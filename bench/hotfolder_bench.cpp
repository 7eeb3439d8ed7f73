// The hotfolder engine under load and at rest.
//
//   hotfolder_bench burst [files] [stability_ms]   many small files written at once
//   hotfolder_bench idle [seconds]                 one watched, empty workflow, real timing
//
// The fake server runs in a child process, so the figures are the engine's own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "app/engine_host_adapter.hpp"
#include "child_server.hpp"
#include "model/app_state.hpp"
#include "support/fake_app.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"
#include "support/workflow_fixture.hpp"
#include "util/timing.hpp"
#include "watcher/folder_watch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

struct Peaks {
  std::atomic<long> threads{0};
  std::atomic<long> rss_kb{0};
};

long status_field(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

void sample(Peaks& peaks, std::atomic<bool>& done) {
  while (!done) {
    long t = status_field("Threads"), r = status_field("VmRSS");
    if (t > peaks.threads) peaks.threads = t;
    if (r > peaks.rss_kb) peaks.rss_kb = r;
    std::this_thread::sleep_for(5ms);
  }
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::shared_ptr<testsupport::FakeApp> make_app(const std::string& url, const fs::path& root) {
  model::AppConfig config;
  config.server_url = url;
  config.api_base = "/api";
  config.auth_token = "bench";
  config.client_id = "bench";
  auto wf = testsupport::folder_config(root);
  wf.id = "bench";
  wf.name = "Bench";
  fs::create_directories(wf.folder_in);
  std::vector<model::Workflow> list;
  list.emplace_back(wf);
  return std::make_shared<testsupport::FakeApp>(config, std::move(list));
}

void start(testsupport::FakeApp& app, const std::shared_ptr<testsupport::FakeApp>& handle) {
  auto workflows = app.state().workflows.lock();
  watcher::start_watching((*workflows)->front(), app::make_engine_host(handle));
}

// Stops watching and waits until every watcher thread has let go of the handle.
void stop(const std::shared_ptr<testsupport::FakeApp>& app) {
  {
    auto workflows = app->state().workflows.lock();
    watcher::stop_watching((*workflows)->front());
  }
  while (app.use_count() > 1) std::this_thread::sleep_for(10ms);
}

int burst(int files, int stability_ms) {
  auto server = bench::start_child_server([](auto& s) { s.serve_demo("/api"); });
  const auto& url = server.url;
  testsupport::TempDir dir;
  auto& timing = util::timing();
  timing.size_stability_wait = milliseconds(stability_ms);
  timing.job_poll_interval = 1ms;
  auto app = make_app(url, dir.path());

  Peaks peaks;
  std::atomic<bool> done{false};
  std::thread sampler(sample, std::ref(peaks), std::ref(done));
  start(*app, app);
  std::this_thread::sleep_for(timing.initial_scan_delay + 100ms);

  std::string content(1024, 'x');
  auto first = steady_clock::now();
  for (int i = 0; i < files; ++i) {
    testsupport::write_file(dir.path() / "in" / ("file" + std::to_string(i) + ".jpg"), content);
  }
  auto written = steady_clock::now();
  bool all = app->wait_for_event("processing-finished", files, minutes(30));
  auto last = steady_clock::now();
  done = true;
  sampler.join();

  std::size_t results = 0;
  for (auto& e : fs::directory_iterator(dir.path() / "out")) results += e.is_regular_file();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("files %d, stability wait %d ms, all finished: %s, results written: %zu\n", files,
              stability_ms, all ? "yes" : "no", results);
  std::printf("writing the files: %.3f s\n", duration<double>(written - first).count());
  std::printf("first file landing to last result: %.3f s\n",
              duration<double>(last - first).count());
  std::printf("peak resident memory: %.1f MB (sampled), %.1f MB (ru_maxrss)\n",
              peaks.rss_kb / 1024.0, usage.ru_maxrss / 1024.0);
  std::printf("peak threads: %ld\n", peaks.threads.load());
  std::printf("cpu time: %.3f s\n", cpu_seconds());

  stop(app);
  server.stop();
  return all ? 0 : 1;
}

int idle(int seconds) {
  auto server = bench::start_child_server([](auto& s) { s.serve_demo("/api"); });
  const auto& url = server.url;
  testsupport::TempDir dir;
  auto app = make_app(url, dir.path());
  start(*app, app);
  std::this_thread::sleep_for(2s);  // past the initial scan
  double before = cpu_seconds();
  auto t0 = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double used = cpu_seconds() - before;
  double wall = duration<double>(steady_clock::now() - t0).count();
  std::printf("idle workflow for %.1f s: cpu %.3f ms (%.4f %% of one core), threads %ld\n", wall,
              used * 1000, used / wall * 100, status_field("Threads"));
  stop(app);
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "burst";
  if (mode == "idle") return idle(argc > 2 ? std::stoi(argv[2]) : 60);
  return burst(argc > 2 ? std::stoi(argv[2]) : 1000, argc > 3 ? std::stoi(argv[3]) : 500);
}
