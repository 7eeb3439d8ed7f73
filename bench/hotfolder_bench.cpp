// The hotfolder engine under load and at rest.
//
//   hotfolder_bench burst [files] [stability_ms]   many small files written at once
//   hotfolder_bench tar [files] [stability_ms] [scan_s]
//                                                  a tree unpacked by tar into a recursive input
//   hotfolder_bench idle [seconds]                 one watched, empty workflow, real timing
//   hotfolder_bench results [files] [mb]           large results downloaded at once
//
// The fake server runs in a child process, so the figures are the engine's own.

#include <spdlog/sinks/base_sink.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_port_adapter.hpp"
#include "child_server.hpp"
#include "model/app_state.hpp"
#include "peak_memory.hpp"
#include "support/fake_app.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"
#include "support/workflow_fixture.hpp"
#include "util/log.hpp"
#include "util/timing.hpp"
#include "watcher/folder_watch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Highest thread count and resident memory in KiB seen by sample(); the sampler thread writes them
// and the caller reads them only after joining it.
struct Peaks {
  std::atomic<long> threads{0};
  std::atomic<long> rss_kb{0};
};

// Scans /proc/self/status for the line that starts with "name:" and parses the number after the
// colon; stol skips the padding and stops at " kB", so "VmRSS:   12345 kB" gives 12345. Answers 0
// when no line matches.
long status_field(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

// Polls every 5 ms until `done` is set; only this thread writes the peaks, so comparing and then
// storing keeps the maximum.
void sample(Peaks& peaks, std::atomic<bool>& done) {
  while (!done) {
    long t = status_field("Threads"), r = status_field("VmRSS");
    if (t > peaks.threads) peaks.threads = t;
    if (r > peaks.rss_kb) peaks.rss_kb = r;
    std::this_thread::sleep_for(5ms);
  }
}

// User plus system CPU time of the whole process, all threads, since it started. For example, 1 s
// and 200000 µs of user time with 300000 µs of system time give 1.5.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One workflow, with the id "bench", rooted at `root`; its input folder is created before the app
// is built on it.
std::shared_ptr<testsupport::FakeApp> make_app(const std::string& url, const fs::path& root,
                                               bool recursive = false) {
  model::AppConfig config;
  config.server_url = url;
  config.api_base = "/api";
  config.auth_token = "bench";
  config.client_id = "bench";
  auto wf = testsupport::folder_config(root, recursive);
  wf.id = "bench";
  wf.name = "Bench";
  fs::create_directories(wf.folder_in);
  std::vector<model::Workflow> list;
  list.emplace_back(wf);
  return std::make_shared<testsupport::FakeApp>(config, std::move(list));
}

// Watches the first and only workflow under the workflows lock; the port is built from the shared
// handle, which is what stop() counts on through use_count.
void start(testsupport::FakeApp& app, const std::shared_ptr<testsupport::FakeApp>& handle) {
  auto workflows = app.state().workflows.lock();
  watcher::start_watching((*workflows)->front(), app.engine_port(handle));
}

// Stops watching and waits until every watcher thread has let go of the handle.
void stop(const std::shared_ptr<testsupport::FakeApp>& app) {
  {
    // Held only in this scope, so the lock is released before the wait below.
    auto workflows = app->state().workflows.lock();
    watcher::stop_watching((*workflows)->front());
  }
  while (app.use_count() > 1) std::this_thread::sleep_for(10ms);
}

// Writes `files` files of 1 KiB into the input at once and waits for as many "processing-finished"
// events, for up to 30 minutes; answers 0 only when all arrived.
int burst(int files, int stability_ms) {
  auto server = bench::start_child_server([](auto& s) { s.serve_demo("/api"); });
  const auto& url = server.url;
  testsupport::TempDir dir;
  auto& timing = util::timing();
  // These timings are shared settings, so they are set before the app starts watching; the 1 ms
  // job poll keeps polling from adding to the measured time.
  timing.size_stability_wait = milliseconds(stability_ms);
  timing.job_poll_interval = 1ms;
  auto app = make_app(url, dir.path());

  Peaks peaks;
  std::atomic<bool> done{false};
  std::thread sampler(sample, std::ref(peaks), std::ref(done));
  start(*app, app);
  // Waits until past the initial scan, so the files arrive while the workflow is already watched.
  std::this_thread::sleep_for(timing.initial_scan_delay + 100ms);

  std::string content(1024, 'x');
  // Taken before the first write, so "first file landing to last result" includes the writing
  // time.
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
  // Counts only regular files directly in "out".
  for (auto& e : fs::directory_iterator(dir.path() / "out")) results += e.is_regular_file();
  rusage usage{};
  // ru_maxrss is in KiB and is the high-water mark of the whole process life, so it can exceed the
  // sampled peak; both are divided by 1024 to print MB.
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

// Takes the watcher's log in place of standard output and notes the thread of every claim and of
// every scan's summary: a claim on a scan's thread was found by the scan, any other by a
// notification.
class ClaimThreads : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Set by tally(): one per "Processing file:" line.
  std::size_t claims = 0;
  // Set by tally(): the claims whose thread also logged a scan summary.
  std::size_t scan_claims = 0;
  // One per "periodic scan of" or "initial scan of" line.
  std::size_t scans = 0;
  // The full text of each "Watch error:" line.
  std::vector<std::string> errors;

  // Call after logging has stopped. A thread counts as a scan thread if it logged a summary at any
  // time, so claims on threads {A, A, B} with scan threads {B} give claims 3 and scan_claims 1.
  // Locks the sink's mutex because sink_it_ runs under it.
  void tally() {
    std::lock_guard lock(mutex_);
    for (auto t : claim_threads_) scan_claims += scan_threads_.contains(t);
    claims = claim_threads_.size();
  }

 protected:
  // base_sink calls this with mutex_ held; each message is sorted by its prefix, and lines
  // matching no prefix are dropped.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.starts_with("Processing file: ")) {
      claim_threads_.push_back(msg.thread_id);
    } else if (text.starts_with("periodic scan of ") || text.starts_with("initial scan of ")) {
      scan_threads_.insert(msg.thread_id);
      ++scans;
    } else if (text.starts_with("Watch error: ")) {
      errors.emplace_back(text);
    }
  }
  // Nothing is buffered, so there is nothing to flush.
  void flush_() override {}

 private:
  // One entry per claim, duplicates kept, while scan_threads_ holds each thread once.
  std::vector<std::size_t> claim_threads_;
  std::set<std::size_t> scan_threads_;
};

// A tree of `files` files of 1 KiB, 100 to a folder two levels down, packed by tar and unpacked
// into a watched recursive input folder.
int tar_tree(int files, int stability_ms, int scan_s) {
  auto server = bench::start_child_server([](auto& s) { s.serve_demo("/api"); });
  testsupport::TempDir dir;
  auto& timing = util::timing();
  timing.size_stability_wait = milliseconds(stability_ms);
  timing.periodic_scan_interval = seconds(scan_s);
  timing.job_poll_interval = 1ms;

  const fs::path source = dir.path() / "source";
  const std::string content(1024, 'x');
  for (int i = 0; i < files; ++i) {
    // Folders hold 100 files each: i = 1234 lands in folder 12, so in d1/e2/file1234.jpg; 10000
    // files fill d0 to d9, each with e0 to e9.
    int folder = i / 100;
    testsupport::write_file(source / ("d" + std::to_string(folder / 10)) /
                                ("e" + std::to_string(folder % 10)) /
                                ("file" + std::to_string(i) + ".jpg"),
                            content);
  }
  const fs::path archive = dir.path() / "tree.tar";
  std::string pack = "tar -cf '" + archive.string() + "' -C '" + source.string() + "' .";
  if (std::system(pack.c_str()) != 0) return 1;

  auto sink = std::make_shared<ClaimThreads>();
  // This sink replaces every other sink of the watcher log before watching starts, so the initial
  // scan's lines are counted too.
  util::watcher_log().sinks() = {sink};
  auto app = make_app(server.url, dir.path(), true);
  // The periodic scan interval is counted from here, which scan_from below relies on.
  auto watched = steady_clock::now();
  start(*app, app);
  std::this_thread::sleep_for(timing.initial_scan_delay + 100ms);

  std::string unpack =
      "tar -xf '" + archive.string() + "' -C '" + (dir.path() / "in").string() + "'";
  auto t0 = steady_clock::now();
  if (std::system(unpack.c_str()) != 0) return 1;
  auto unpacked = steady_clock::now();
  // The result depends only on every file being started within 4 hours; the finish wait below only
  // times the last run.
  bool all = app->wait_for_event("processing-started", files, hours(4));
  auto last_start = steady_clock::now();
  app->wait_for_event("processing-finished", files, minutes(10));
  auto last_finish = steady_clock::now();
  // Stopped before tally(), so no claim is logged while counting.
  stop(app);
  sink->tally();

  // The floor: the stability wait of every file, spread over the threads that examine them. The
  // event-loop thread works from the start, the periodic-scan thread from its first scan on.
  double wait = stability_ms / 1000.0;
  double work = files * wait;
  double scan_from = duration<double>(watched + seconds(scan_s) - t0).count();
  // Until scan_from only the event-loop thread works; after it, two threads share what is left,
  // which gives scan_from + (work − scan_from) / 2. For example, 10000 files at 500 ms give work
  // 5000 s, and with scan_from 28.8 s the floor is (5000 + 28.8) / 2 = 2514.4 s. When work ≤
  // scan_from, the floor is work.
  double design_floor = work <= scan_from ? work : (work + scan_from) / 2;
  auto secs = [&](steady_clock::time_point t) { return duration<double>(t - t0).count(); };
  std::printf("files %d, stability wait %d ms, periodic scan every %d s, all started: %s\n", files,
              stability_ms, scan_s, all ? "yes" : "no");
  std::printf("tar -x itself: %.3f s\n", secs(unpacked));
  std::printf("extraction to last upload started: %.3f s (floor %.3f s)\n", secs(last_start),
              design_floor);
  std::printf("extraction to last run finished: %.3f s\n", secs(last_finish));
  std::printf(
      "claims: %zu, by notification: %zu (%.1f %%), by a scan: %zu; scans with files: %zu\n",
      sink->claims, sink->claims - sink->scan_claims,
      sink->claims ? 100.0 * (sink->claims - sink->scan_claims) / sink->claims : 0.0,
      sink->scan_claims, sink->scans);
  std::printf("watch errors: %zu%s%s\n", sink->errors.size(),
              sink->errors.empty() ? "" : ", first: ",
              sink->errors.empty() ? "" : sink->errors.front().c_str());
  server.stop();
  return all ? 0 : 1;
}

// CPU used by one watched, empty workflow over `seconds` of wall time, measured after a 2 s
// settle; for example, 0.006 s over 60 s prints 6 ms and 0.01 %.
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

// `files` files at once, each with a result of `mb` MiB: the results stream to disk, so the
// memory they take stays flat however large they are.
int results(int files, int mb) {
  // MiB in bytes, as 64 bits: 200 gives 209715200, and large counts do not overflow int.
  const std::uint64_t size = std::uint64_t(mb) << 20;
  // Every submit gets job "j", which is reported completed; its download is the 16-byte text grown
  // to `size` bytes through repeat_to.
  auto server = bench::start_child_server([size](testsupport::FakeServer& s) {
    s.on("POST", "/api/v1/process", testsupport::Reply::json(R"({"id":"j"})"));
    s.on("GET", "/api/v1/jobs/j",
         testsupport::Reply::json(R"({"results":[{"status":"completed"}]})"));
    auto result = testsupport::Reply::text("0123456789abcdef")
                      .with_header("Content-Disposition", "attachment; filename=\"result.jpg\"");
    result.repeat_to = size;
    s.on("GET", "/api/v1/jobs/j/download", result);
  });
  testsupport::TempDir dir;
  auto& timing = util::timing();
  timing.size_stability_wait = 10ms;
  timing.job_poll_interval = 1ms;
  // Recursive, because each input sits in its own subfolder f0 … fN.
  auto app = make_app(server.url, dir.path(), true);
  start(*app, app);
  std::this_thread::sleep_for(timing.initial_scan_delay + 100ms);

  // Built after startup, so idle_kb is the running app with no files, and the peak is reported
  // above it.
  bench::PeakRss memory;
  auto first = steady_clock::now();
  // one subfolder each, so that the results do not share a name
  for (int i = 0; i < files; ++i) {
    testsupport::write_file(dir.path() / "in" / ("f" + std::to_string(i)) / "photo.jpg", "pixels");
  }
  bool all = app->wait_for_event("processing-finished", files, minutes(30));
  auto last = steady_clock::now();
  memory.stop();

  int whole = 0;
  for (int i = 0; i < files; ++i) {
    std::error_code ec;
    // The error_code overload makes a missing result count as not whole instead of throwing.
    auto written = fs::file_size(dir.path() / "out" / ("f" + std::to_string(i)) / "result.jpg", ec);
    whole += !ec && written == size;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("files %d, results of %d MiB, all finished: %s, results whole: %d\n", files, mb,
              all ? "yes" : "no", whole);
  std::printf("first file landing to last result: %.3f s\n",
              duration<double>(last - first).count());
  std::printf("peak resident memory: %.1f MB above idle (idle %.1f MB; ru_maxrss %.1f MB)\n",
              (memory.peak_kb() - memory.idle_kb()) / 1024.0, memory.idle_kb() / 1024.0,
              usage.ru_maxrss / 1024.0);
  stop(app);
  server.stop();
  // Succeeds only when every file finished and every result has exactly `size` bytes.
  return all && whole == files ? 0 : 1;
}

// Any mode other than "idle", "results" or "tar" runs burst; missing arguments take the defaults
// shown, and stoi throws on a non-number.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "burst";
  if (mode == "idle") return idle(argc > 2 ? std::stoi(argv[2]) : 60);
  if (mode == "results") {
    return results(argc > 2 ? std::stoi(argv[2]) : 8, argc > 3 ? std::stoi(argv[3]) : 200);
  }
  if (mode == "tar") {
    return tar_tree(argc > 2 ? std::stoi(argv[2]) : 10000, argc > 3 ? std::stoi(argv[3]) : 500,
                    argc > 4 ? std::stoi(argv[4]) : 30);
  }
  return burst(argc > 2 ? std::stoi(argv[2]) : 1000, argc > 3 ? std::stoi(argv[3]) : 500);
}
