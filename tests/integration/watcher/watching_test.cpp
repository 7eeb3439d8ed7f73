// Watching an input folder: notifications, scans, filters, the stability wait and claims.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "model/app_config.hpp"
#include "platform/linux/inotify_limits.hpp"
#include "util/guarded.hpp"
#include "watcher/folder_scan.hpp"
#include "watcher/folder_watch.hpp"
#include "watcher/path_claim.hpp"
#include "watcher/watch_context.hpp"
#include "watcher/workflow_watch.hpp"
#include "watcher_fixture.hpp"

namespace fs = std::filesystem;
using namespace watchertest;
using testsupport::FakeEnginePort;
using testsupport::write_file;

namespace {

class WatchingTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(in); }

  void TearDown() override {
    stop();
    end_engine(engine);
  }

  void make_workflow(bool recursive = false) {
    std::vector<model::Workflow> list;
    list.emplace_back(folder_config(dir.path(), recursive));
    use(std::move(list));
  }

  // Watches with a port whose session holds no server and no token.
  void use(std::vector<model::Workflow> list) {
    engine = std::make_shared<FakeEnginePort>(
        api_client::Session{"", std::string(model::AppConfig::kDefaultApiBase), "", ""});
    **workflow_list.lock() = std::move(list);
  }

  void start(bool recursive = false) {
    if (!engine) make_workflow(recursive);
    auto workflows = workflow_list.lock();
    watcher::start_watching((*workflows)->front(), engine);
  }

  void stop() {
    if (!engine) return;
    auto workflows = workflow_list.lock();
    watcher::stop_watching((*workflows)->front());
  }

  // The names of the files processed so far, each once.
  std::set<std::string> started_names() const {
    auto all = started();
    return {all.begin(), all.end()};
  }

  // The file names of every "processing-started" so far, in order.
  std::vector<std::string> started() const {
    std::vector<std::string> names;
    for (auto& e : engine->events()) {
      if (e.name == "processing-started") {
        names.push_back(nlohmann::json::parse(e.payload.get<std::string>())["fileName"]);
      }
    }
    return names;
  }

  bool wait_started(const std::string& name) const {
    auto end = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (!started_names().contains(name)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  bool wait_started(std::size_t n) const { return engine->wait_for_event("processing-started", n); }

  ShortTiming timing;
  LogCapture log;
  testsupport::TempDir dir;
  fs::path in = dir.path() / "in";
  std::shared_ptr<FakeEnginePort> engine;
  util::Guarded<std::vector<model::Workflow>> workflow_list;
};

TEST_F(WatchingTest, NewFileIsClaimedAndReported) {
  start();
  EXPECT_TRUE(log.contains("Started watching: " + in.string() +
                           " for workflow Portraits (recursive=false)"));
  {
    auto workflows = workflow_list.lock();
    EXPECT_TRUE((*workflows)->front().status.active);
    EXPECT_TRUE(watcher::is_watching((*workflows)->front()));
  }
  write_file(in / "a.jpg", "pixels");
  ASSERT_TRUE(wait_started(1));
  auto events = engine->events();
  EXPECT_EQ(events.front().payload, R"({"fileName":"a.jpg","workflowId":"w1"})");
  EXPECT_TRUE(
      log.contains("Processing file: \"" + (in / "a.jpg").string() + "\" (relativeSubdir=\"\")"));
}

TEST_F(WatchingTest, InitialScanFindsFilesThatWereThereBefore) {
  write_file(in / "old.jpg", "pixels");
  write_file(in / ".DS_Store", "meta");
  start();
  ASSERT_TRUE(wait_started(1));
  EXPECT_TRUE(
      log.wait_for("initial scan of " + in.string() + ": 2 file(s) considered (recursive=false)"));
  EXPECT_EQ(started(), std::vector<std::string>{"old.jpg"});
}

TEST_F(WatchingTest, FiltersDropTemporaryHiddenMetadataAndEmptyFiles) {
  start();
  for (const char* name :
       {"photo.jpg.part", "scan.tmp", "._photo.jpg", ".hidden.jpg", "Thumbs.DB", "DESKTOP.INI"}) {
    write_file(in / name, "x");
  }
  write_file(in / "empty.jpg", "");
  fs::create_directories(in / "folder.jpg");
  write_file(in / "scan.TMP", "x");  // the suffix test is case-sensitive
  ASSERT_TRUE(wait_started(1));
  write_file(in / "last.jpg", "x");
  ASSERT_TRUE(wait_started("last.jpg"));
  EXPECT_EQ(started_names(), (std::set<std::string>{"scan.TMP", "last.jpg"}));
}

TEST_F(WatchingTest, AGrowingFileWaitsUntilItsSizeHolds) {
  // Far longer than the pauses between writes, even on a loaded machine.
  util::timing().size_stability_wait = 1500ms;
  start();
  {
    std::ofstream out(in / "big.jpg", std::ios::binary);
    for (int i = 0; i < 8; ++i) {
      out << std::string(1000, 'x') << std::flush;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(started().empty()) << "claimed while it grew";
  }
  ASSERT_TRUE(wait_started(1));
  // the run ends (no server here) with the whole file in the error folder
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  EXPECT_EQ(fs::file_size(dir.path() / "error" / "big.jpg"), 8000u);
  EXPECT_EQ(started().size(), 1u);
}

TEST_F(WatchingTest, RenameIntoPlaceIsProcessedUnderTheNewName) {
  start();
  write_file(in / "photo.jpg.part", "download");
  fs::rename(in / "photo.jpg.part", in / "photo.jpg");
  ASSERT_TRUE(wait_started(1));
  EXPECT_EQ(started(), std::vector<std::string>{"photo.jpg"});
}

TEST_F(WatchingTest, AFileWhoseTimesAreSetIsTakenUpAtOnce) {
  // A copy tool that fills a file without a finished write of its own and sets its times at the
  // end: the only notification of the whole file is the change of its metadata.
  write_file(in / "first.jpg", "pixels");
  start();
  ASSERT_TRUE(wait_started("first.jpg"));  // the initial scan is over
  write_file(in / "copied.jpg", "");
  // Notifications are taken in turn: its create and write, met while it is empty, come first.
  write_file(in / "marker.jpg", "x");
  ASSERT_TRUE(wait_started("marker.jpg"));
  ASSERT_EQ(::truncate((in / "copied.jpg").c_str(), 4096), 0);  // notifies nothing we take
  write_file(in / "marker2.jpg", "x");
  ASSERT_TRUE(wait_started("marker2.jpg"));
  EXPECT_EQ(started(), (std::vector<std::string>{"first.jpg", "marker.jpg", "marker2.jpg"}));
  ASSERT_EQ(::utimensat(AT_FDCWD, (in / "copied.jpg").c_str(), nullptr, 0), 0);
  EXPECT_TRUE(wait_started("copied.jpg"));  // long before the next periodic scan
}

TEST_F(WatchingTest, AnInputFolderThatGoesAwayIsReportedOnceAndWatchedAgainWhenBack) {
  util::timing().periodic_scan_interval = 20ms;
  start();
  fs::remove_all(in);
  const std::string lost =
      "Watch error: Lost the watch of " + in.string() + ": the folder was removed or moved away";
  ASSERT_TRUE(log.wait_for(lost));
  EXPECT_TRUE(log.has(spdlog::level::err, lost));
  const std::string unreadable =
      "periodic scan: cannot read " + in.string() + ": No such file or directory (os error 2)";
  ASSERT_TRUE(log.wait_for(unreadable));
  // the scans that follow while it stays missing add nothing to the log
  ASSERT_TRUE(log.wait_for_count("periodic scan: " + in.string() + " is still missing", 3));
  EXPECT_EQ(log.count(unreadable), 1u);

  // back, it is watched again, told once, and scanned as before
  write_file(in / ".DS_Store", "meta");
  const std::string again = "Watching " + in.string() + " again";
  ASSERT_TRUE(log.wait_for(again));
  EXPECT_TRUE(log.has(spdlog::level::info, again));
  const std::string scanned =
      "periodic scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  ASSERT_TRUE(log.wait_for_count(scanned, log.count(scanned) + 3));
  EXPECT_EQ(log.count(again), 1u);
  EXPECT_EQ(log.count(lost), 1u);
  EXPECT_EQ(log.count(unreadable), 1u);
  write_file(in / "back.jpg", "x");
  ASSERT_TRUE(wait_started("back.jpg"));

  // gone a second time, it is reported again
  fs::remove_all(in);
  ASSERT_TRUE(log.wait_for_count(lost, 2));
  ASSERT_TRUE(log.wait_for_count(unreadable, 2));
}

// Below `top`: a chain of 12 folders, deeper than the scans go, and 8 folders beside it. Answers
// the chain. An empty file keeps the chain from being pruned once a file in it has left.
std::string make_tree(const fs::path& top) {
  std::string chain;
  for (int level = 1; level <= 12; ++level) {
    chain += (chain.empty() ? "level-" : "/level-") + std::to_string(level);
  }
  write_file(top / chain / "empty.jpg", "");
  for (int i = 0; i < 8; ++i) fs::create_directories(top / ("side-" + std::to_string(i)));
  return chain;
}

// A sync tool that keeps its old copy moves the tree aside and puts a new one in its place, cycle
// after cycle, under an input folder typed with a trailing "/" (the wizard takes free text).
TEST_F(WatchingTest, ATreeMovedAsideAndMadeAnewLeavesTheNewTreesWatchesOnly) {
  util::timing().periodic_scan_interval = 20ms;
  const std::string typed = in.string() + "/";
  auto config = folder_config(dir.path(), true);
  config.folder_in = typed;
  std::vector<model::Workflow> list;
  list.emplace_back(config);
  use(std::move(list));
  const auto chain = make_tree(in);
  const auto others = testsupport::inotify_watches("/proc/self");
  start();
  EXPECT_EQ(testsupport::inotify_watches("/proc/self"), others + 21);

  const std::string lost =
      "Watch error: Lost the watch of " + typed + ": the folder was removed or moved away";
  const std::string again = "Watching " + typed + " again";
  for (std::size_t cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    fs::rename(in, dir.path() / ("aside-" + std::to_string(cycle)));
    ASSERT_TRUE(log.wait_for_count(lost, cycle));
    // made whole beside it and moved into place, so that the watch meets the whole tree
    make_tree(dir.path() / "new");
    fs::rename(dir.path() / "new", in);
    ASSERT_TRUE(log.wait_for_count(again, cycle));
    EXPECT_EQ(testsupport::inotify_watches("/proc/self"), others + 21);

    // deeper than the scans go: only a notification names it, under the folder as typed
    const auto photo = fs::path(typed + chain) / ("photo-" + std::to_string(cycle) + ".jpg");
    write_file(photo, "pixels");
    EXPECT_TRUE(log.wait_for("Processing file: \"" + photo.string() + "\" (relativeSubdir=\"" +
                             chain + "\")"));
    ASSERT_TRUE(engine->wait_for_event("processing-finished", cycle));
  }
}

TEST_F(WatchingTest, ATreeOverTheWatchLimitIsToldOnceAndTheLogKeepsItsEarlierLines) {
  util::init_logging_in(dir.path() / "logs");
  util::timing().periodic_scan_interval = 100ms;
  struct Unlimited {
    ~Unlimited() { platform::inotify_test_limits().watches = 0; }
  } unlimited;
  platform::inotify_test_limits().watches = 40;
  // 400 folders below the input folder: a line for each one left out would overflow the log
  for (int d = 0; d < 20; ++d) {
    for (int e = 0; e < 19; ++e) {
      fs::create_directories(in / ("folder-" + std::to_string(d)) /
                             ("subfolder-" + std::to_string(e)));
    }
  }
  util::watcher_log().info("a line from before");
  start(true);
  const std::string told =
      "Watch error: the system's limit of 40 folder watches per user is "
      "reached; 361 folders below " +
      in.string() +
      " are not watched and are found by the periodic scan (raise "
      "fs.inotify.max_user_watches to watch them all)";
  ASSERT_TRUE(log.wait_for(told));
  EXPECT_TRUE(log.has(spdlog::level::err, told));

  // a folder made later is left to the scan, without a further line
  write_file(in / "later" / "late.jpg", "x");
  ASSERT_TRUE(wait_started("late.jpg"));
  write_file(in / "top.jpg", "x");
  ASSERT_TRUE(wait_started("top.jpg"));
  auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const LogLine& l) { return l.text.starts_with("Watch error"); }),
            1);
  const std::string file = testsupport::read_file(util::log_file_path());
  EXPECT_NE(file.find("a line from before"), std::string::npos);
  EXPECT_NE(file.find("Started watching: " + in.string()), std::string::npos);
  EXPECT_EQ(file.find("folder watches"), file.rfind("folder watches"));
}

TEST_F(WatchingTest, FlatWorkflowNeverProcessesSubfolderFiles) {
  write_file(in / "sub" / "old.jpg", "x");
  write_file(in / ".hidden", "x");  // never processed; shows when the initial scan is over
  start();
  write_file(in / "sub" / "new.jpg", "x");
  write_file(in / "top.jpg", "x");
  ASSERT_TRUE(wait_started(1));
  // A claim is logged as it is made, a scan's before its count and the notifications' in turn:
  // once top.jpg's claim and the initial scan are logged, a claim of either would be too.
  ASSERT_TRUE(log.wait_for("initial scan of " + in.string() + ": "));
  ASSERT_TRUE(log.wait_for("Processing file: \"" + (in / "top.jpg").string()));
  for (const char* name : {"old.jpg", "new.jpg"}) {
    EXPECT_FALSE(log.contains("Processing file: \"" + (in / "sub" / name).string())) << name;
  }
  EXPECT_EQ(started_names(), std::set<std::string>{"top.jpg"});
}

TEST_F(WatchingTest, RecursiveScanGoesTenLevelsDownAndWarnsBeyond) {
  fs::path deep = in;
  for (int level = 1; level <= 11; ++level) {
    deep /= "d" + std::to_string(level);
    write_file(deep / ("level" + std::to_string(level) + ".jpg"), "x");
  }
  write_file(in / ".git" / "hidden.jpg", "x");
  start(true);
  ASSERT_TRUE(wait_started(10));
  EXPECT_TRUE(
      log.wait_for("initial scan of " + in.string() + ": 10 file(s) considered (recursive=true)"));
  fs::path eleventh = in;
  for (int level = 1; level <= 11; ++level) eleventh /= "d" + std::to_string(level);
  EXPECT_TRUE(log.has(spdlog::level::warn, "scan_recursive: max depth 10 reached at \"" +
                                               eleventh.string() + "\", skipping deeper"));
  auto names = started();
  EXPECT_EQ(std::count(names.begin(), names.end(), "level11.jpg"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "hidden.jpg"), 0);

  // the notifier watches the whole tree, so a deep file that it names is taken all the same
  write_file(deep / "late.jpg", "x");
  ASSERT_TRUE(wait_started(11));
  EXPECT_EQ(started().back(), "late.jpg");
  // and the relative subfolder is the whole way down
  EXPECT_TRUE(log.contains("(relativeSubdir=\"d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11\")"));
}

TEST_F(WatchingTest, PeriodicScanFindsFilesThatCameWithoutANotification) {
  util::timing().periodic_scan_interval = 100ms;
  fs::create_directories(dir.path() / "outside" / "sub");
  write_file(dir.path() / "outside" / "sub" / "inner.jpg", "x");
  write_file(in / "empty.jpg", "");  // never processed; shows when the initial scan is over
  start(true);
  ASSERT_TRUE(log.wait_for("initial scan of " + in.string() + ": "));
  fs::rename(dir.path() / "outside", in / "moved");
  ASSERT_TRUE(wait_started(1));
  EXPECT_EQ(started().front(), "inner.jpg");
  EXPECT_TRUE(log.wait_for("periodic scan of " + in.string()));
}

TEST_F(WatchingTest, AFolderThatCannotBeWatchedLeavesTheWorkflowAlone) {
  fs::remove_all(in);
  make_workflow();
  {
    auto workflows = workflow_list.lock();
    (*workflows)->front().status.active = false;
  }
  start();
  EXPECT_TRUE(log.has(spdlog::level::err, "Failed to watch " + in.string() +
                                              ": No such file or directory (os error 2)"));
  auto workflows = workflow_list.lock();
  EXPECT_FALSE((*workflows)->front().status.active);
  EXPECT_FALSE(watcher::is_watching((*workflows)->front()));
}

TEST_F(WatchingTest, StopClearsTheWatcherAndLogsEvenWhenNotWatched) {
  write_file(in / ".hidden", "x");  // never processed; shows when the initial scan is over
  start();
  // A stop does not cancel the initial scan: it must be over before the late file comes.
  ASSERT_TRUE(
      log.wait_for("initial scan of " + in.string() + ": 1 file(s) considered (recursive=false)"));
  std::shared_ptr<std::atomic<bool>> flag;
  {
    auto workflows = workflow_list.lock();
    flag = (*workflows)->front().watch->running->stop_flag();
  }
  stop();
  EXPECT_TRUE(flag->load());
  {
    auto workflows = workflow_list.lock();
    auto& w = (*workflows)->front();
    EXPECT_FALSE(w.status.active);
    EXPECT_FALSE(watcher::is_watching(w));
  }
  stop();
  EXPECT_EQ(log.count("Stopped watching workflow: Portraits"), 2u);

  // no more notifications after the stop
  write_file(in / "late.jpg", "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(started().empty());
}

TEST_F(WatchingTest, PauseHoldsNewFilesBackAndResumeTakesThemUp) {
  write_file(in / ".hidden", "x");  // never processed; shows when the initial scan is over
  start();
  // A pause does not cancel the initial scan: it must be over before the file comes.
  ASSERT_TRUE(
      log.wait_for("initial scan of " + in.string() + ": 1 file(s) considered (recursive=false)"));
  stop();
  write_file(in / "while-paused.jpg", "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(started().empty());

  start();  // the fresh start's initial scan finds what came meanwhile
  ASSERT_TRUE(wait_started("while-paused.jpg"));
  write_file(in / "after-resume.jpg", "x");
  ASSERT_TRUE(wait_started("after-resume.jpg"));
  EXPECT_EQ(started().size(), 2u);
  EXPECT_EQ(
      log.count("Started watching: " + in.string() + " for workflow Portraits (recursive=false)"),
      2u);
}

TEST_F(WatchingTest, PausedRightAfterStartTheInitialScanStillRuns) {
  util::timing().initial_scan_delay = 200ms;
  write_file(in / "old.jpg", "x");
  start();
  stop();
  ASSERT_TRUE(wait_started(1));
  EXPECT_EQ(started(), std::vector<std::string>{"old.jpg"});
}

TEST_F(WatchingTest, LeftOverTemporariesAreRemovedAtStartAndOnesBeingWrittenKept) {
  const auto other = RunningProcess::instance();
  const auto sleeper = RunningProcess::other_program();
  const pid_t ended = ended_process();
  const fs::path out = dir.path() / "out", originals = dir.path() / "originals",
                 error = dir.path() / "error";
  // Left by a killed run, or carrying the id of a process that is not this program.
  const std::vector<fs::path> left_over = {in / temp_name(ended),
                                           in / "sub" / temp_name(ended, 1),
                                           out / temp_name(ended),
                                           out / "a" / "b" / temp_name(ended, 2),
                                           originals / temp_name(sleeper.pid()),
                                           error / "a" / temp_name(ended, 3)};
  // Still being written, by another instance or by this one, and names of another form.
  const std::vector<fs::path> kept = {
      in / "sub" / temp_name(other.pid()), out / "a" / temp_name(::getpid(), 7),
      out / temp_name(other.pid(), 1), out / (".tavrelund-" + std::to_string(ended) + ".part"),
      out / (temp_name(ended) + ".jpg")};
  for (const auto& path : left_over) write_file(path, "half");
  for (const auto& path : kept) write_file(path, "half");
  write_file(in / "photo.jpg", "x");
  start(true);
  ASSERT_TRUE(
      log.wait_for("initial scan of " + in.string() + ": 1 file(s) considered (recursive=true)"));
  for (const auto& path : left_over) {
    EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(
        log.has(spdlog::level::info, "Removed left-over temporary file \"" + path.string() + "\""));
  }
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  ASSERT_TRUE(wait_started(1));
  EXPECT_EQ(started(), std::vector<std::string>{"photo.jpg"});
}

TEST_F(WatchingTest, AScanRemovesALeftOverItMeets) {
  util::timing().periodic_scan_interval = 50ms;
  const auto other = RunningProcess::instance();
  write_file(in / temp_name(other.pid()), "half");
  start();
  const std::string initial = "initial scan of " + in.string() + ": 1 file(s) considered";
  ASSERT_TRUE(log.wait_for(initial));
  const auto left_over = in / temp_name(ended_process());
  write_file(left_over, "half");
  const std::string periodic =
      "periodic scan of " + in.string() + ": 2 file(s) considered (recursive=false)";
  auto seen = [&](const std::string& line, std::size_t times) {
    auto end = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (log.count(line) < times) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  };
  ASSERT_TRUE(seen(periodic, 1));  // a scan met both
  EXPECT_FALSE(fs::exists(left_over));
  // and the scans after it keep the one of the running instance
  const std::string later =
      "periodic scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  ASSERT_TRUE(seen(later, log.count(later) + 2));
  EXPECT_TRUE(fs::exists(in / temp_name(other.pid())));
  EXPECT_TRUE(started().empty());
}

// A claim is given back however the work on its path ends, a throw included; only a poisoned set
// keeps the path claimed.
TEST(PathClaim, IsGivenBackWhateverEndsItsHolderButAPoisonedSetKeepsIt) {
  auto set = std::make_shared<watcher::InFlightSet>();
  const fs::path photo = "/in/photo.jpg";
  {
    auto claim = watcher::PathClaim::take(set, photo);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(watcher::PathClaim::take(set, photo));
    auto moved = std::move(*claim);  // still the one claim
    claim.reset();
    EXPECT_FALSE(watcher::PathClaim::take(set, photo));
  }
  EXPECT_TRUE(watcher::PathClaim::take(set, photo));

  EXPECT_THROW(
      {
        auto claim = watcher::PathClaim::take(set, photo);
        if (claim) throw std::runtime_error("the step failed");
      },
      std::runtime_error);
  EXPECT_TRUE(watcher::PathClaim::take(set, photo));

  auto claim = watcher::PathClaim::take(set, photo);
  ASSERT_TRUE(claim);
  try {
    auto held = set->lock();
    throw std::runtime_error("a holder failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(set->is_poisoned());
  claim.reset();
  EXPECT_TRUE(set->lock_even_if_poisoned()->contains(photo));
}

}  // namespace
