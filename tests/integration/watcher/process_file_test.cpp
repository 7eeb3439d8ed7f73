// One file from upload to its end, against the fake server of either flavour.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "api_client/answer_limits.hpp"
#include "file_system_holds.hpp"
#include "platform/descriptors.hpp"
#include "platform/file_identity.hpp"
#include "support/fake_server.hpp"
#include "util/guarded.hpp"
#include "util/os_error_text.hpp"
#include "watcher/error_folder.hpp"
#include "watcher/folder_scan.hpp"
#include "watcher/folder_watch.hpp"
#include "watcher/watch_context.hpp"
#include "watcher/workflow_watch.hpp"
#include "watcher_fixture.hpp"

namespace fs = std::filesystem;
using namespace watchertest;
using testsupport::FakeEnginePort;
using testsupport::FakeServer;
using testsupport::read_file;
using testsupport::Reply;
using testsupport::write_file;
using Names = std::vector<std::string>;

namespace {

constexpr const char* kOnPrem = "/webadmin/api";

// An on-premises job list holding job 5 in the given state.
std::string job_list(const std::string& fields) {
  // Builds the on-premises job list body with job 5 and any extra fields placed after its ID. For
  // example, job_list("") gives {"data":[{"jobID":5}]}: a job with neither "ready" nor
  // "terminated", which the poll tests serve as still pending.
  return R"({"data":[{"jobID":5)" + (fields.empty() ? "" : "," + fields) + "}]}";
}

// Fixture shared by the tests below. It holds a temporary home and folder tree, a fake HTTP
// server, a fake engine port holding the session, and a guarded list of workflows. Watching and
// direct runs both read their configuration from that list.
class ProcessFileTest : public ::testing::Test {
 protected:
  // The default routes take a file along the whole on-premises road. Submit answers job 5, the job
  // list says job 5 is ready with result.jpg, the image route serves the 7-byte "RESULT!", and the
  // delete of job 5 succeeds. Tests override single routes by calling server.on again for the same
  // method and path.
  void SetUp() override {
    fs::create_directories(in);
    make_workflow(kOnPrem);
    server.on("POST", std::string(kOnPrem) + "/jobs/submit",
              Reply::json(R"({"data":[{"jobID":5}]})"));
    server.on("GET", std::string(kOnPrem) + "/jobs",
              Reply::json(job_list(R"("ready":true,"imageName":"result.jpg")")));
    server.on("GET", std::string(kOnPrem) + "/jobs/5/image", Reply::text("RESULT!"));
    server.on("DELETE", std::string(kOnPrem) + "/jobs/5", Reply::json("{}"));
    // A refresh hands out the token "fresh", which the 401 tests then look for in later
    // Authorization headers.
    server.on("POST", std::string(kOnPrem) + "/auth/refresh",
              Reply::json(R"({"data":{"accessToken":"fresh"}})"));
  }

  // Watches are stopped before the engine is ended, so no watcher keeps using an engine that has
  // gone. With no engine made, the workflow list is not touched.
  void TearDown() override {
    if (engine) {
      if (auto workflows = workflow_list.lock(); workflows) {
        for (auto& w : **workflows) watcher::stop_watching(w);
      }
    }
    end_engine(engine);
  }

  // Replaces the single workflow and the engine. Both recursive and keep default to true, which is
  // what SetUp relies on; keep puts a copy of each input into originals.
  void make_workflow(const std::string& api_base, bool recursive = true, bool keep = true) {
    auto wf = folder_config(dir.path(), recursive);
    wf.keep_originals = keep;
    std::vector<model::Workflow> list;
    list.emplace_back(wf);
    // The previous engine is ended before a new one is made over the same folders, so its threads
    // are done before the new engine starts.
    end_engine(engine);
    // The session carries the server URL, the API base, access token "tok" and "c1". "Bearer tok"
    // is what a first upload is expected to carry.
    engine =
        std::make_shared<FakeEnginePort>(api_client::Session{server.url(), api_base, "tok", "c1"});
    // Without a refresh token a rejected request cannot be retried;
    // ExpiredSessionLeavesTheFileAndTellsThePage changes it per case.
    engine->set_refresh_token("ref");
    **workflow_list.lock() = std::move(list);
  }

  // Builds the context a run takes from the first workflow's configuration. Each call makes a new
  // in-flight set and a new processed-files record, so contexts from separate calls do not share
  // claims. Tests that need shared claims build one context and keep it.
  watcher::WatchContext context() {
    auto workflows = workflow_list.lock();
    const auto& c = (*workflows)->front().config;
    return {engine,
            c.id,
            c.name,
            c.channel_name,
            c.folder_in,
            c.folder_out,
            c.folder_originals,
            c.folder_error,
            std::make_shared<watcher::InFlightSet>(),
            c.keep_originals,
            c.recursive,
            std::make_shared<watcher::ProcessedFiles>()};
  }

  void start_watching() {
    auto workflows = workflow_list.lock();
    watcher::start_watching((*workflows)->front(), engine);
  }

  void stop_watching() {
    auto workflows = workflow_list.lock();
    watcher::stop_watching((*workflows)->front());
  }

  // Both counts are read whole from the server's record each time, so tests compare them with
  // values read earlier.
  std::size_t uploads() const {
    return server.requests("POST", std::string(kOnPrem) + "/jobs/submit").size();
  }
  std::size_t polls() const {
    return server.requests("GET", std::string(kOnPrem) + "/jobs").size();
  }

  // Job 5 stays pending while the flag is set, then is ready.
  std::shared_ptr<std::atomic<bool>> hold_job() {
    // The flag is shared with the route's handler, so the test can flip it from its own thread and
    // the next poll answers ready.
    auto pending = std::make_shared<std::atomic<bool>>(true);
    server.on(
        "GET", std::string(kOnPrem) + "/jobs", [pending](const testsupport::RecordedRequest&) {
          return Reply::json(
              job_list(*pending ? R"("ready":false)" : R"("ready":true,"imageName":"result.jpg")"));
        });
    return pending;
  }

  // Checks done every 5 ms. It returns false once a check fails after the deadline has passed, and
  // true as soon as a check holds.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = testsupport::kEventLimit) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Claims the file as a scan would and waits for its run to end.
  void run(const fs::path& file, const std::string& content = "pixels") {
    write_file(file, content);
    // The count is taken before the claim, so the wait is for this run's event. With three runs
    // already finished, for example, it waits for the fourth.
    auto finished = count("processing-finished");
    // The call only claims the path and starts the run; the run goes on in the engine's runtime,
    // hence the wait that follows.
    watcher::try_process_path(context(), file);
    ASSERT_TRUE(engine->wait_for_event("processing-finished", finished + 1));
  }

  std::size_t count(const std::string& name) const {
    auto names = engine->event_names();
    return std::count(names.begin(), names.end(), name);
  }

  std::vector<model::ActivityEntry> activity() { return engine->activity("w1"); }

  std::string payload(const std::string& name, std::size_t index = 0) const {
    for (auto& e : engine->events()) {
      if (e.name == name && index-- == 0) return e.payload.get<std::string>();
    }
    return "<none>";
  }

  // A file whose run could not take its last step, as the folders of `unwritable` refuse it.
  struct StuckKind {
    const char* what;
    std::vector<fs::path> unwritable;
    std::string failure;  // the one line its cause is told in
  };
  // Two kinds of stuck file. With out and error read-only, the result cannot be written and the
  // input then cannot go to the error folder. With in read-only, the result is written but the
  // processed input cannot be removed. Both refusals are EACCES, errno 13.
  std::vector<StuckKind> stuck_kinds() const {
    const auto photo = in / "photo.jpg";
    return {
        {"output and error folders",
         {out, error},
         "Failed to move \"" + photo.string() +
             "\" to the error folder: Permission denied (os error 13)"},
        {"input folder",
         {in},
         "Failed to remove processed input \"" + photo.string() +
             "\": Permission denied (os error 13)"},
    };
  }

  // A flat workflow on fresh folders, watched, whose photo.jpg ran and is stuck as `kind` says.
  // Permission bits hold only under a BitsHold made before.
  std::unique_ptr<FolderModes> stick(const StuckKind& kind) {
    if (engine) stop_watching();
    EXPECT_TRUE(wait_until_released(engine));
    // Fresh empty folders, so no result, note or input of an earlier case is left over.
    for (const auto& folder : {in, out, error}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    // Flat, and originals are not kept, so only in, out and error take part.
    make_workflow(kOnPrem, false, false);
    // The failure count is read first because earlier cases of the same kind logged the same line.
    const auto told = log.count(kind.failure);
    write_file(in / "photo.jpg", "pixels");
    // The modes are set only after the photo is written, as a read-only input folder would refuse
    // the write. The returned holder keeps the folders read-only until the caller restores them.
    auto modes = std::make_unique<FolderModes>(kind.unwritable, 0555);
    start_watching();
    // 20 seconds, as the run has to get through its failing step first.
    EXPECT_TRUE(engine->wait_for_event("processing-finished", 1, 20s));
    EXPECT_EQ(log.count(kind.failure), told + 1);
    return modes;
  }

  // The line a flat scan logs when it cannot list the input folder.
  std::string cannot_read(int error) const {
    // os_error_text gives the same system text the scan logs, for ENOENT as well as EACCES.
    return "periodic scan: cannot read " + in.string() + ": " + util::os_error_text(error);
  }

  std::string scanned() const {
    return "periodic scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  }

  // The line that starts a run of photo.jpg.
  std::string run_started() const {
    return "Processing file: \"" + (in / "photo.jpg").string() + "\" (relativeSubdir=\"\")";
  }

  ShortTiming timing;
  LogCapture log;
  testsupport::TempHome home;
  testsupport::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path out = dir.path() / "out";
  fs::path error = dir.path() / "error";
  fs::path originals = dir.path() / "originals";
  FakeServer server;
  std::shared_ptr<FakeEnginePort> engine;
  // Every access goes through lock(), and the handle is held only for short scopes, because a
  // server handler in WorkflowDeletedMeanwhileStillGetsItsUpdateEvent locks it from the server's
  // thread.
  util::Guarded<std::vector<model::Workflow>> workflow_list;
};

// A server flavour: its name becomes the test name's suffix, and "/api" selects the hosted routes
// below /v1.
struct Flavour {
  std::string name;
  std::string api_base;
};

// Makes gtest print a flavour by its name in failure messages.
void PrintTo(const Flavour& flavour, std::ostream* out) { *out << flavour.name; }

class RoadOfOneFile : public ProcessFileTest, public ::testing::WithParamInterface<Flavour> {};

TEST_P(RoadOfOneFile, ResultIsMirroredInputRemovedAndOriginalKept) {
  const auto base = GetParam().api_base;
  make_workflow(base);
  // The hosted flavour needs its own routes. Process answers job "j1", its status is "running" on
  // the first poll and "completed" after that, and the download names result.jpg through
  // Content-Disposition.
  if (base != kOnPrem) {
    server.on("POST", base + "/v1/process", Reply::json(R"({"id":"j1"})"));
    server.on("GET", base + "/v1/jobs/j1",
              {Reply::json(R"({"results":[{"status":"running"}]})"),
               Reply::json(R"({"results":[{"status":"completed"}]})")});
    server.on("GET", base + "/v1/jobs/j1/download",
              Reply::text("RESULT!").with_header("Content-Disposition",
                                                 "attachment; filename=\"result.jpg\""));
  }
  fs::create_directories(in / "a" / "b");  // watched from the start, so the write is seen
  {
    auto workflows = workflow_list.lock();
    watcher::start_watching((*workflows)->front(), engine);
  }
  // The file lands two levels deep, so the result and the kept copy both mirror a/b under out and
  // originals.
  write_file(in / "a" / "b" / "photo.jpg", "pixels");
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));

  EXPECT_EQ(read_file(out / "a" / "b" / "result.jpg"), "RESULT!");
  EXPECT_EQ(read_file(originals / "a" / "b" / "photo.jpg"), "pixels");
  // The emptied subfolders a/b and a are pruned once the input is gone, while the watched input
  // folder itself stays.
  EXPECT_FALSE(fs::exists(in / "a"));
  EXPECT_TRUE(fs::exists(in));

  auto upload = server.requests("POST", base + (base == kOnPrem ? "/jobs/submit" : "/v1/process"));
  ASSERT_EQ(upload.size(), 1u);
  // Three parts: a text part, the file under its own name, and a JSON tag with the file's folder
  // relative to the input folder.
  ASSERT_EQ(upload[0].parts.size(), 3u);
  EXPECT_EQ(upload[0].parts[0].content, "Portrait");
  EXPECT_EQ(upload[0].parts[1].file_name, "photo.jpg");
  EXPECT_EQ(upload[0].parts[2].content, R"({"relativePath":"a/b"})");
  EXPECT_EQ(upload[0].header("Authorization"), "Bearer tok");

  // The order is part of the check: auth-ok comes after processing-started and before
  // workflow-updated.
  EXPECT_EQ(engine->event_names(), (Names{"processing-started", "auth-ok", "workflow-updated",
                                          "file-processed", "processing-finished"}));
  EXPECT_EQ(payload("processing-started"), R"({"fileName":"photo.jpg","workflowId":"w1"})");
  EXPECT_EQ(payload("auth-ok"), "");
  EXPECT_EQ(payload("workflow-updated"), "w1");
  EXPECT_EQ(payload("file-processed"), "photo.jpg");
  EXPECT_EQ(payload("processing-finished"), R"({"fileName":"photo.jpg","workflowId":"w1"})");

  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].success);
  EXPECT_EQ(entries[0].filename, "photo.jpg");
  // "pixels" is 6 bytes going in and "RESULT!" is 7 bytes coming out.
  EXPECT_EQ(entries[0].message, "result.jpg (6 B → 7 B)");
  EXPECT_EQ(entries[0].size_in, 6u);
  EXPECT_EQ(entries[0].size_out, 7u);
  EXPECT_TRUE(log.contains("Completed: photo.jpg → result.jpg"));
}

// Each flavour's name becomes the suffix of the test's name, as in
// RoadOfOneFile/Flavours.OnPremises.
INSTANTIATE_TEST_SUITE_P(Flavours, RoadOfOneFile,
                         ::testing::Values(Flavour{"OnPremises", kOnPrem},
                                           Flavour{"Hosted", "/api"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProcessFileTest, FileDirectlyInTheInputFolderHasNoTags) {
  make_workflow(kOnPrem, false, false);
  run(in / "photo.jpg");
  auto upload = server.requests("POST", std::string(kOnPrem) + "/jobs/submit");
  ASSERT_EQ(upload.size(), 1u);
  // Two parts only: a file at the top of the input folder is sent without the relativePath tag.
  EXPECT_EQ(upload[0].parts.size(), 2u);
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
  // With keep_originals off, no originals folder is made at all.
  EXPECT_FALSE(fs::exists(originals));
}

TEST_F(ProcessFileTest, TagTextEscapesTheSubfolder) {
  // The quote and the backslash in the folder names come back JSON-escaped in the tag, while the
  // separator between the two folders stays a plain slash.
  run(in / "say \"hi\"" / "back\\slash" / "photo.jpg");
  auto upload = server.requests("POST", std::string(kOnPrem) + "/jobs/submit");
  ASSERT_EQ(upload.size(), 1u);
  ASSERT_EQ(upload[0].parts.size(), 3u);
  EXPECT_EQ(upload[0].parts[2].content, R"({"relativePath":"say \"hi\"/back\\slash"})");
}

TEST_F(ProcessFileTest, ServerReportedFailureGoesToTheErrorFolder) {
  // "terminated" with an "errorMsg" is how the server reports a failed job.
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("terminated":true,"errorMsg":"Bad pixels")")));
  run(in / "a" / "photo.jpg");
  EXPECT_EQ(engine->event_names(), (Names{"processing-started", "auth-ok", "workflow-updated",
                                          "file-error", "processing-finished"}));
  EXPECT_EQ(payload("file-error"), "photo.jpg: Bad pixels");
  // The input keeps its subfolder under error and gets a note beside it, named as the file plus
  // ".log".
  EXPECT_EQ(read_file(error / "a" / "photo.jpg"), "pixels");
  EXPECT_TRUE(read_file(error / "a" / "photo.jpg.log").starts_with("Error: Bad pixels\nTime: "));
  EXPECT_FALSE(fs::exists(in / "a"));
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].success);
  EXPECT_EQ(entries[0].message, "Bad pixels");
  EXPECT_EQ(entries[0].size_in, 6u);
  // No size out, since no result came.
  EXPECT_EQ(entries[0].size_out, std::nullopt);
}

TEST_F(ProcessFileTest, PendingAfter180CountedPollsTimesOut) {
  // three rate-limited polls do not count
  std::vector<Reply> replies;
  for (int i = 0; i < 3; ++i) {
    replies.push_back(Reply::status_only(429).with_header("Retry-After", "2"));
  }
  // The last reply of a list is served from then on, so every later poll answers pending. That
  // gives 3 rate-limited polls plus 180 counted ones, 183 requests in all.
  replies.push_back(Reply::json(job_list(R"("ready":false)")));
  server.on("GET", std::string(kOnPrem) + "/jobs", replies);
  run(in / "photo.jpg");
  EXPECT_EQ(server.requests("GET", std::string(kOnPrem) + "/jobs").size(), 183u);
  EXPECT_EQ(engine->event_names(),
            (Names{"processing-started", "auth-ok", "workflow-updated", "processing-finished"}));
  EXPECT_TRUE(read_file(error / "photo.jpg.log")
                  .starts_with("Error: Processing timeout (15 minutes)\nTime: "));
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].message, "Processing timeout (15 minutes)");
  EXPECT_TRUE(log.contains("Rate limited polling job 5 (photo.jpg), sleeping extra 2s"));
}

TEST_F(ProcessFileTest, PollingErrorAtTheLastPollMovesTheFileWithoutAnEntry) {
  // Every poll answers 503. The run asks 180 times, then moves the file to error with the last
  // error's text, with no workflow-updated event and no activity entry.
  server.on("GET", std::string(kOnPrem) + "/jobs", Reply::text("down", 503));
  run(in / "photo.jpg");
  EXPECT_EQ(server.requests("GET", std::string(kOnPrem) + "/jobs").size(), 180u);
  EXPECT_EQ(engine->event_names(), (Names{"processing-started", "auth-ok", "processing-finished"}));
  EXPECT_TRUE(read_file(error / "photo.jpg.log")
                  .starts_with("Error: Job check failed (503 Service Unavailable)\n"));
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(log.contains("Job check error: Job check failed (503 Service Unavailable)"));
}

TEST_F(ProcessFileTest, TenRateLimitsAreWaitedOutThenTheUploadGoesOn) {
  std::vector<Reply> replies;
  for (int i = 0; i < 10; ++i) {
    // The first Retry-After is 0 and the other nine are 3; the throttle payloads echo these as
    // retryAfterSecs.
    replies.push_back(Reply::status_only(429).with_header("Retry-After", i == 0 ? "0" : "3"));
  }
  replies.push_back(Reply::json(R"({"data":[{"jobID":5}]})"));
  // Ten 429 replies and then the success give 11 submit requests, with ten file-throttled events
  // before auth-ok.
  server.on("POST", std::string(kOnPrem) + "/jobs/submit", replies);
  run(in / "photo.jpg");
  Names expected{"processing-started"};
  for (int i = 0; i < 10; ++i) expected.push_back("file-throttled");
  for (auto n : {"auth-ok", "workflow-updated", "file-processed", "processing-finished"}) {
    expected.push_back(n);
  }
  EXPECT_EQ(engine->event_names(), expected);
  EXPECT_EQ(
      payload("file-throttled", 0),
      R"({"attempt":1,"fileName":"photo.jpg","maxAttempts":10,"retryAfterSecs":0,"workflowId":"w1"})");
  EXPECT_EQ(
      payload("file-throttled", 9),
      R"({"attempt":10,"fileName":"photo.jpg","maxAttempts":10,"retryAfterSecs":3,"workflowId":"w1"})");
  EXPECT_TRUE(log.contains("Rate limited uploading photo.jpg (attempt 10/10), sleeping 3s"));
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
}

TEST_F(ProcessFileTest, EleventhRateLimitLeavesTheFileForTheNextScan) {
  // A single 429 with no Retry-After is served to every try: the first try plus 10 retries is 11
  // requests. After that the file stays in the input folder and no error folder is made.
  server.on("POST", std::string(kOnPrem) + "/jobs/submit", Reply::status_only(429));
  run(in / "photo.jpg");
  Names expected{"processing-started"};
  for (int i = 0; i < 10; ++i) expected.push_back("file-throttled");
  for (auto n : {"file-throttle-exhausted", "workflow-updated", "processing-finished"}) {
    expected.push_back(n);
  }
  EXPECT_EQ(engine->event_names(), expected);
  EXPECT_EQ(payload("file-throttle-exhausted"), R"({"fileName":"photo.jpg","workflowId":"w1"})");
  EXPECT_EQ(server.requests("POST", std::string(kOnPrem) + "/jobs/submit").size(), 11u);
  EXPECT_TRUE(fs::exists(in / "photo.jpg"));
  EXPECT_FALSE(fs::exists(error));
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].message, "Throttled — will retry on next scan");
  EXPECT_TRUE(log.contains("Upload failed for photo.jpg: Rate limited (max 10 retries exhausted)"));
}

TEST_F(ProcessFileTest, RateLimitWaitsHoldNoWorkerThread) {
  // More runs wait than the runtime has worker threads; a run that is not held back still goes
  // through while they wait.
  make_workflow(kOnPrem, false, false);
  const std::string submit = std::string(kOnPrem) + "/jobs/submit";
  // Each waiting run is told to wait 5000 before trying again. The seventh reply, the success, is
  // left for quick.jpg, which is claimed after all six.
  std::vector<Reply> uploads(6, Reply::status_only(429).with_header("Retry-After", "5000"));
  uploads.push_back(Reply::json(R"({"data":[{"jobID":5}]})"));
  server.on("POST", submit, uploads);
  auto ctx = context();
  auto uploads_seen = [&](std::size_t n) {
    auto end = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (server.requests("POST", submit).size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  };
  for (int i = 1; i <= 6; ++i) {
    auto file = in / ("waiting" + std::to_string(i) + ".jpg");
    write_file(file, "pixels");
    watcher::try_process_path(ctx, file);
    // Waiting for each upload before the next claim fixes which reply each file gets.
    ASSERT_TRUE(uploads_seen(i));  // each is rate limited before the next starts
  }
  write_file(in / "quick.jpg", "pixels");
  watcher::try_process_path(ctx, in / "quick.jpg");
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  EXPECT_EQ(payload("processing-finished"), R"({"fileName":"quick.jpg","workflowId":"w1"})");
  // Seven submits: the six 429s and quick.jpg's success. A waiting run that had woken would have
  // made an eighth.
  EXPECT_EQ(server.requests("POST", submit).size(), 7u);  // no waiting run has woken yet
  // Once woken, the waiting runs retry and get the repeated success reply: quick.jpg plus six
  // makes 7 finished runs.
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 7));
}

TEST_F(ProcessFileTest, UploadRejectedOnceIsRetriedWithARefreshedToken) {
  // One 401 on submit leads to a refresh and a second upload with the fresh token. Later polls
  // carry the fresh token as well.
  server.on("POST", std::string(kOnPrem) + "/jobs/submit",
            {Reply::status_only(401), Reply::json(R"({"data":[{"jobID":5}]})")});
  run(in / "photo.jpg");
  auto uploads = server.requests("POST", std::string(kOnPrem) + "/jobs/submit");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].header("Authorization"), "Bearer fresh");
  EXPECT_EQ(server.requests("GET", std::string(kOnPrem) + "/jobs")[0].header("Authorization"),
            "Bearer fresh");
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
}

// The file's one refresh is not renewed by a rate-limit wait between two rejections.
TEST_F(ProcessFileTest, UploadRefreshesOncePerFileAcrossRateLimitWaits) {
  // Trace of the replies. The first 401 spends the file's one refresh, and the 429 with
  // Retry-After 0 retries at once. The second 401 finds the refresh already used and ends as
  // auth-expired: 3 submits, 1 refresh, and the file left in place.
  server.on("POST", std::string(kOnPrem) + "/jobs/submit",
            {Reply::status_only(401), Reply::status_only(429).with_header("Retry-After", "0"),
             Reply::status_only(401)});
  run(in / "photo.jpg");
  EXPECT_EQ(server.requests("POST", std::string(kOnPrem) + "/jobs/submit").size(), 3u);
  EXPECT_EQ(server.requests("POST", std::string(kOnPrem) + "/auth/refresh").size(), 1u);
  EXPECT_EQ(payload("auth-expired"), "Unauthorized");
  EXPECT_TRUE(fs::exists(in / "photo.jpg"));
}

TEST_F(ProcessFileTest, ExpiredSessionLeavesTheFileAndTellsThePage) {
  struct Case {
    const char* what;
    bool refresh_token;
    std::vector<Reply> uploads;
    std::string expected;
  };
  std::vector<Case> cases;
  // With a refresh token the single 401 is repeated, so the retry after the refresh is rejected as
  // well.
  cases.push_back({"rejected twice", true, {Reply::status_only(401)}, "Unauthorized"});
  // With no refresh token, the reason passed to set_refresh_token is appended to the payload.
  cases.push_back({"no refresh token",
                   false,
                   {Reply::status_only(401)},
                   "Unauthorized (refresh failed: No refresh token — please re-pair the app)"});
  // These two cases show that a failure whose text names a 401 or "Unauthorized" also ends as
  // auth-expired, with the failure's whole text as its payload.
  cases.push_back({"401 in another wording",
                   true,
                   {Reply::text("HTTP 401 from proxy", 502)},
                   "Request failed (502 Bad Gateway): HTTP 401 from proxy"});
  cases.push_back({"credit message naming it",
                   true,
                   {Reply::json(R"({"error":"Unauthorized account"})", 402)},
                   "Out of credits: Unauthorized account"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine->set_refresh_token(c.refresh_token ? std::optional<std::string>("ref") : std::nullopt,
                              "No refresh token — please re-pair the app");
    // Requests are cleared per case, so the refresh count below belongs to this case alone.
    server.clear_requests();
    server.on("POST", std::string(kOnPrem) + "/jobs/submit", c.uploads);
    auto before = engine->events().size();
    run(in / "photo.jpg");
    auto events = engine->events();
    Names names;
    for (auto i = before; i < events.size(); ++i) names.push_back(events[i].name);
    EXPECT_EQ(names, (Names{"processing-started", "auth-expired", "processing-finished"}));
    // The event right after processing-started is auth-expired, so its payload is the one to
    // compare.
    EXPECT_EQ(events[before + 1].payload, c.expected);
    EXPECT_TRUE(fs::exists(in / "photo.jpg"));
    EXPECT_FALSE(fs::exists(error));
    EXPECT_TRUE(activity().empty());
    // At most one refresh per case; the case without a refresh token makes none.
    EXPECT_LE(server.requests("POST", std::string(kOnPrem) + "/auth/refresh").size(), 1u);
  }
  EXPECT_TRUE(log.contains("Authentication expired — notifying frontend"));
}

TEST_F(ProcessFileTest, OutOfCreditsLeavesTheFile) {
  // 402 means out of credits. The file stays in the input folder for a later scan, with an
  // activity entry but no error folder.
  server.on("POST", std::string(kOnPrem) + "/jobs/submit",
            Reply::json(R"({"error":"No credits left"})", 402));
  run(in / "photo.jpg");
  EXPECT_EQ(engine->event_names(), (Names{"processing-started", "credits-exhausted",
                                          "workflow-updated", "processing-finished"}));
  EXPECT_EQ(payload("credits-exhausted"),
            R"({"fileName":"photo.jpg","message":"No credits left","workflowId":"w1"})");
  EXPECT_TRUE(fs::exists(in / "photo.jpg"));
  EXPECT_FALSE(fs::exists(error));
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].message, "Out of credits — will retry on next scan (No credits left)");
  EXPECT_TRUE(log.contains("Upload of photo.jpg blocked: out of credits (No credits left)"));
}

TEST_F(ProcessFileTest, OtherUploadFailureMovesTheFileWithItsText) {
  // A plain 500 is neither auth nor credits nor throttling, so the file goes to error. The status
  // line and the body "boom" make up the failure text.
  server.on("POST", std::string(kOnPrem) + "/jobs/submit", Reply::text("boom", 500));
  run(in / "photo.jpg");
  const std::string text = "Request failed (500 Internal Server Error): boom";
  EXPECT_EQ(engine->event_names(),
            (Names{"processing-started", "workflow-updated", "file-error", "processing-finished"}));
  EXPECT_EQ(payload("file-error"), "photo.jpg: " + text);
  EXPECT_EQ(read_file(error / "photo.jpg"), "pixels");
  EXPECT_TRUE(read_file(error / "photo.jpg.log").starts_with("Error: " + text + "\n"));
  ASSERT_EQ(activity().size(), 1u);
  EXPECT_EQ(activity()[0].message, "Upload failed: " + text);
}

TEST_F(ProcessFileTest, PollRejectedIsRefreshedAndAskedAgainAtOnce) {
  // Trace of the replies. A 401 is refreshed and asked again at once; the second 401, right after
  // that refresh, is logged as a job check error. A pending reply follows, and the next 401 is
  // refreshed again before "ready". That makes 5 polls and 2 refreshes.
  server.on(
      "GET", std::string(kOnPrem) + "/jobs",
      {Reply::status_only(401), Reply::status_only(401), Reply::json(job_list("")),
       Reply::status_only(401), Reply::json(job_list(R"("ready":true,"imageName":"result.jpg")"))});
  run(in / "photo.jpg");
  EXPECT_EQ(server.requests("GET", std::string(kOnPrem) + "/jobs").size(), 5u);
  EXPECT_EQ(server.requests("POST", std::string(kOnPrem) + "/auth/refresh").size(), 2u);
  EXPECT_TRUE(log.contains("Job check error: Unauthorized (401)"));
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
}

TEST_F(ProcessFileTest, ServerNamedResultsStayInTheOutputMirror) {
  struct Case {
    const char* server_name;
    const char* written;
  } cases[] = {{"sub/dir/x.jpg", "x.jpg"},
               {"../x.jpg", "x.jpg"},
               {"/etc/x.jpg", "x.jpg"},
               {"..", "photo.jpg"},
               {"", "photo.jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_name);
    // The output folder is emptied per case, so the count below sees only this case's files.
    fs::remove_all(out);
    server.on("GET", std::string(kOnPrem) + "/jobs",
              Reply::json(job_list(std::string(R"("ready":true,"imageName":)") +
                                   nlohmann::json(c.server_name).dump())));
    run(in / "a" / "photo.jpg");
    EXPECT_EQ(read_file(out / "a" / c.written), "RESULT!");
    std::size_t files = 0;
    // Counting regular files shows that nothing else was written anywhere under out.
    for (auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    // Nothing lands above the temporary folder, as "../x.jpg" from out/a might have put it.
    EXPECT_FALSE(fs::exists(dir.path() / "x.jpg"));
  }
}

TEST_F(ProcessFileTest, ResultThatCannotBeWrittenMovesTheInput) {
  // A directory named result.jpg stands where the result goes, so the write fails with EISDIR
  // (21). The input then goes to error, and unlike a server failure this writes no activity entry
  // and sends no workflow-updated.
  fs::create_directories(out / "result.jpg");
  run(in / "photo.jpg");
  EXPECT_EQ(engine->event_names(), (Names{"processing-started", "auth-ok", "processing-finished"}));
  EXPECT_TRUE(read_file(error / "photo.jpg.log")
                  .starts_with("Error: Write failed: Is a directory (os error 21)\n"));
  EXPECT_FALSE(fs::exists(in / "photo.jpg"));
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(log.contains("Failed to write output: Is a directory (os error 21)"));
}

TEST_F(ProcessFileTest, AWriteCutShortLeavesNoPartOfTheResult) {
  make_workflow(kOnPrem, false, false);
  server.on("GET", std::string(kOnPrem) + "/jobs/5/image", Reply::text(std::string(5000, 'r')));
  write_file(out / "result.jpg", "earlier result");
  write_file(in / "photo.jpg", "pixels");
  // Files of this process may grow to 1000 bytes only while the result is written.
  auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG (27) instead of killing the
  // test process.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // A limit of 1000 bytes against a 5000-byte result cuts the write partway through.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  watcher::try_process_path(context(), in / "photo.jpg");
  // The result of the wait is kept and asserted only after the limit and the signal are put back,
  // so a failing assert does not leave the process limited.
  bool finished = engine->wait_for_event("processing-finished", 1);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_signal);
  ASSERT_TRUE(finished);

  // The earlier result is untouched and out holds one entry, so the partial temporary file was
  // removed and not renamed over the result.
  EXPECT_EQ(read_file(out / "result.jpg"), "earlier result");
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  EXPECT_TRUE(read_file(error / "photo.jpg.log")
                  .starts_with("Error: Write failed: File too large (os error 27)\n"));
}

TEST_F(ProcessFileTest, WorkflowDeletedMeanwhileStillGetsItsUpdateEvent) {
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("ready":true,"imageName":"result.jpg")")));
  // The image handler empties the workflow list in the middle of the run, after its poll and
  // before its download.
  server.on("GET", std::string(kOnPrem) + "/jobs/5/image",
            [this](const testsupport::RecordedRequest&) {
              auto workflows = workflow_list.lock();
              (*workflows)->clear();
              return Reply::text("RESULT!");
            });
  // The context is built before the list is cleared, as building it reads the list's front().
  auto ctx = context();
  write_file(in / "photo.jpg", "pixels");
  watcher::try_process_path(ctx, in / "photo.jpg");
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  // The run still sends one workflow-updated, from the workflow ID in the context it was given.
  EXPECT_EQ(count("workflow-updated"), 1u);
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
}

TEST_F(ProcessFileTest, KeptOriginalIsReplacedOnEveryTry) {
  // The default workflow keeps originals, and the 402 leaves the input in place each time. Each
  // try copies its input over the kept one: the third content wins, and there are three entries.
  server.on("POST", std::string(kOnPrem) + "/jobs/submit", Reply::json(R"({"error":"none"})", 402));
  for (const char* content : {"one", "two", "three"}) run(in / "photo.jpg", content);
  EXPECT_EQ(read_file(originals / "photo.jpg"), "three");
  EXPECT_EQ(activity().size(), 3u);
}

TEST_F(ProcessFileTest, AnInputThatCannotBeRemovedIsNotUploadedAgain) {
  make_workflow(kOnPrem, false, false);
  // Scans every 30 ms, so several of them pass within the test's waits.
  util::timing().periodic_scan_interval = 30ms;
  write_file(in / "photo.jpg", "pixels");
  UnremovableFolder locked(in);
  if (!locked.ok()) GTEST_SKIP() << "no way to make a folder's files unremovable here";
  const std::string scanned =
      "periodic scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  start_watching();
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
  EXPECT_TRUE(fs::exists(in / "photo.jpg"));
  const std::string failed =
      "Failed to remove processed input \"" + (in / "photo.jpg").string() + "\": ";
  auto lines = log.lines();
  // Exactly one error line for the failed removal, carrying the system's error text, no matter how
  // many scans follow.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const LogLine& l) {
                            return l.level == spdlog::level::err && l.text.starts_with(failed) &&
                                   l.text.find("(os error ") != std::string::npos;
                          }),
            1);

  // scan after scan finds it again and passes it over
  auto scans = log.count(scanned);
  // Three more scans than counted, yet still one upload and one start: the scans see the file and
  // pass it over.
  ASSERT_TRUE(eventually([&] { return log.count(scanned) >= scans + 3; }));
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(count("processing-started"), 1u);

  // a changed file at that path is a new file
  write_file(locked.writable() / "photo.jpg", "new pixels");
  // New content written through the writable path is a new file. It runs again, uploads reach 2,
  // and three further scans add no third upload.
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 2));
  scans = log.count(scanned);
  ASSERT_TRUE(eventually([&] { return log.count(scanned) >= scans + 3; }));
  EXPECT_EQ(uploads(), 2u);
  EXPECT_FALSE(fs::exists(error));
}

TEST_F(ProcessFileTest, PauseAndResumeWhileAJobIsHeldNeverRunsTheFileTwice) {
  make_workflow(kOnPrem, false, false);
  auto pending = hold_job();
  write_file(in / "photo.jpg", "pixels");
  start_watching();
  // Once a poll has come, the run holds its claim on photo.jpg.
  ASSERT_TRUE(eventually([&] { return polls() > 0; }));

  stop_watching();
  start_watching();  // its initial scan finds the file that is still in flight
  const std::string scanned =
      "initial scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  // Two initial scan lines, one per start; the second start's scan found the file still in flight.
  ASSERT_TRUE(eventually([&] { return log.count(scanned) == 2; }));
  // Leaves time for a second run, if one wrongly started, to show up in the counts.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(count("processing-started"), 1u);

  *pending = false;
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
  EXPECT_FALSE(fs::exists(in / "photo.jpg"));
  EXPECT_FALSE(fs::exists(error));

  // the run that claimed the path gives it back: a new file of that name is taken up
  std::shared_ptr<watcher::InFlightSet> in_flight;
  {
    auto workflows = workflow_list.lock();
    // The in-flight set belongs to the watch, so it is read from the workflow and not from a
    // context() of the test's own.
    in_flight = (*workflows)->front().watch->in_flight;
  }
  // An empty set means the claim was released, so a new file with that name is taken up and brings
  // uploads to 2.
  ASSERT_TRUE(eventually([&] { return (*in_flight->lock())->empty(); }));
  write_file(in / "photo.jpg", "again");
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 2));
  EXPECT_EQ(uploads(), 2u);
}

TEST_F(ProcessFileTest, StaleTemporaryResultNamesArePassedOver) {
  make_workflow(kOnPrem, false, false);
  // left behind by killed earlier runs that had this process id
  for (int n = 0; n < 1000; ++n) {
    write_file(out / ("." + std::string("tavrelund-") + std::to_string(::getpid()) + "-" +
                      std::to_string(n) + ".part"),
               "stale");
  }
  run(in / "photo.jpg");
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
  EXPECT_FALSE(fs::exists(error));
  EXPECT_EQ(count("file-processed"), 1u);
}

TEST_F(ProcessFileTest, ASlowCopyHoldsNoWorkerThread) {
  // As many originals as the runtime has workers take long to copy, while another workflow polls
  // its job.
  make_workflow(kOnPrem, false, true);
  auto pending = hold_job();
  auto copying = context();
  auto polling = context();
  // A second context poses as workflow w2, with its own input folder, no kept copies and its own
  // in-flight set. Its job is held pending, so it keeps polling.
  polling.workflow_id = "w2";
  polling.folder_in = (dir.path() / "in2").string();
  polling.keep_originals = false;
  polling.in_flight = std::make_shared<watcher::InFlightSet>();
  write_file(dir.path() / "in2" / "b.jpg", "pixels");
  watcher::try_process_path(polling, dir.path() / "in2" / "b.jpg");
  ASSERT_TRUE(eventually([&] { return polls() > 0; }));

  constexpr int kSlowCopies = 4;
  for (int i = 0; i < kSlowCopies; ++i) write_file(in / (std::to_string(i) + ".jpg"), "pixels");
  HeldOpens held(in, ::gettid());
  if (!held.ok()) GTEST_SKIP() << "no way to hold a copy here";
  for (int i = 0; i < kSlowCopies; ++i) {
    watcher::try_process_path(copying, in / (std::to_string(i) + ".jpg"));
  }
  // All four copies are held before any polls are counted.
  ASSERT_TRUE(held.wait_held(kSlowCopies, testsupport::kEventLimit));

  // With every worker held by a copy, no poll would come at all.
  auto before = polls();
  // Ten more polls while every copy is held show that the polling run still gets its turn.
  EXPECT_TRUE(eventually([&] { return polls() >= before + 10; }));
  EXPECT_EQ(count("processing-finished"), 0u);

  held.release();
  *pending = false;
  // Five finished runs: the four copies and w2's file.
  ASSERT_TRUE(engine->wait_for_event("processing-finished", kSlowCopies + 1));
  for (int i = 0; i < kSlowCopies; ++i) {
    EXPECT_EQ(read_file(originals / (std::to_string(i) + ".jpg")), "pixels");
  }
}

TEST_F(ProcessFileTest, AFileIsNeverProcessedTwiceAtOnce) {
  make_workflow(kOnPrem, false, false);
  // the job stays pending for a while, so the claim is held while the scans and
  // notifications race for the same files
  std::vector<Reply> polls(20, Reply::json(job_list(R"("ready":false)")));
  polls.push_back(Reply::json(job_list(R"("ready":true,"imageName":"result.jpg")")));
  server.on("GET", std::string(kOnPrem) + "/jobs", polls);
  util::timing().periodic_scan_interval = 10ms;
  util::timing().size_stability_wait = 5ms;
  util::timing().job_poll_interval = 20ms;
  write_file(in / "photo.jpg", "pixels");
  {
    auto workflows = workflow_list.lock();
    watcher::start_watching((*workflows)->front(), engine);
  }
  std::this_thread::sleep_for(50ms);
  write_file(in / "second.jpg", "pixels");  // its notification races the scans
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 2));
  // A late duplicate run would have 100 ms to show up in the counts.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count("processing-started"), 2u);
  EXPECT_EQ(server.requests("POST", std::string(kOnPrem) + "/jobs/submit").size(), 2u);
  EXPECT_TRUE(log.contains("periodic scan of"));
}

}  // namespace

namespace {

TEST_F(ProcessFileTest, ANewVersionSavedOverAFileInFlightIsKeptAndProcessedAfterwards) {
  struct Case {
    const char* what;
    bool job_fails;
  } cases[] = {{"result written", false}, {"job failed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_workflow(kOnPrem, false, false);
    server.clear_requests();
    fs::remove_all(out);
    fs::remove_all(error);
    // Scans every 30 ms, so the saved file is found again soon after its first run ends.
    util::timing().periodic_scan_interval = 30ms;
    auto pending = hold_job();
    write_file(in / "photo.jpg", "old pixels");
    start_watching();
    ASSERT_TRUE(eventually([&] { return polls() > 0; }));

    // saved as editors do: written beside it, then renamed over it
    write_file(in / ".photo.jpg.saving", "new pixels");
    // The rename replaces photo.jpg while its first run is polling, so the path now holds content
    // other than what was uploaded.
    fs::rename(in / ".photo.jpg.saving", in / "photo.jpg");
    // In the failing case, the first poll after the save reports a failure for the old run and the
    // next one reports ready for the new run. Without a failure, the released hold serves both
    // runs as ready.
    if (c.job_fails) {
      server.on("GET", std::string(kOnPrem) + "/jobs",
                {Reply::json(job_list(R"("terminated":true,"errorMsg":"Bad pixels")")),
                 Reply::json(job_list(R"("ready":true,"imageName":"result.jpg")"))});
    } else {
      *pending = false;
    }
    ASSERT_TRUE(engine->wait_for_event("processing-finished", 2));
    EXPECT_TRUE(log.contains("\"" + (in / "photo.jpg").string() +
                             "\" changed while it was processed: left in place to be processed "
                             "anew"));
    auto uploaded = server.requests("POST", std::string(kOnPrem) + "/jobs/submit");
    ASSERT_EQ(uploaded.size(), 2u);
    // The first upload carried the old content and the second carried the new.
    EXPECT_EQ(uploaded[0].parts[1].content, "old pixels");
    EXPECT_EQ(uploaded[1].parts[1].content, "new pixels");
    EXPECT_FALSE(fs::exists(in / "photo.jpg"));
    EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
    // The old run's failure moved nothing and wrote no note, as the file had changed under it.
    EXPECT_FALSE(fs::exists(error / "photo.jpg"));
    EXPECT_FALSE(fs::exists(error / "photo.jpg.log"));
    // One file-processed when the old run failed, two when both runs wrote a result.
    EXPECT_EQ(count("file-processed"), c.job_fails ? 1u : 2u);
    stop_watching();
    // Waits until the engine is released before the next case makes the workflow again.
    ASSERT_TRUE(wait_until_released(engine));
  }
}

TEST_F(ProcessFileTest, AQuitNeverFallsBetweenTheResultAndTheRemovalOfTheInput) {
  make_workflow(kOnPrem, false, false);
  fs::create_directories(out);
  write_file(in / "photo.jpg", "pixels");
  {
    // Holding opens in out stops the run just as it creates the result's partial file.
    HeldOpens held(out);
    if (!held.ok()) GTEST_SKIP() << "no way to hold the result's write here";
    watcher::try_process_path(context(), in / "photo.jpg");
    // the result's download has begun: its partial file is being made
    ASSERT_TRUE(held.wait_held(1, testsupport::kEventLimit));
    // The stop runs on its own thread. The held open is released only once stopping() is true, so
    // the stop falls while the result is being written.
    std::thread quit([this] { engine->runtime().stop(); });
    ASSERT_TRUE(eventually([&] { return engine->runtime().stopping(); }));
    held.release();
    quit.join();
    end_engine(engine);
  }
  // the run was dropped whole: no result, nor any part of it, and the input waits
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(read_file(in / "photo.jpg"), "pixels");

  // the next start takes it up again, and ends it in one step
  make_workflow(kOnPrem, false, false);
  start_watching();
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  // Two uploads: the one from the dropped run and the one from the new run.
  EXPECT_EQ(uploads(), 2u);
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
  EXPECT_FALSE(fs::exists(in / "photo.jpg"));
}

TEST_F(ProcessFileTest, AFileThatCannotBeMovedToTheErrorFolderIsNotUploadedAgain) {
  make_workflow(kOnPrem, false, false);
  util::timing().periodic_scan_interval = 30ms;
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("terminated":true,"errorMsg":"Bad pixels")")));
  // A regular file where the error folder should be makes both the move and the note fail.
  write_file(error, "a file where the error folder should be");
  write_file(in / "photo.jpg", "pixels");
  const std::string scanned =
      "periodic scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  start_watching();
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  auto scans = log.count(scanned);
  // Three more scans pass with still one upload, the input in place, and one error line for the
  // move.
  ASSERT_TRUE(eventually([&] { return log.count(scanned) >= scans + 3; }));
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(read_file(in / "photo.jpg"), "pixels");
  auto lines = log.lines();
  const std::string failed = "Failed to move \"" + (in / "photo.jpg").string() + "\"";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const LogLine& l) {
                            return l.level == spdlog::level::err && l.text.starts_with(failed);
                          }),
            1);
  // its note could not be written either, and says so
  EXPECT_TRUE(
      log.contains("Failed to write error note \"" + (error / "photo.jpg.log").string() + "\": "));
}

// The user's way out of a stuck file: the folder that refused it is made writable again, and the
// next periodic scan takes the step the run could not, without a second upload or a word to the
// page.
TEST_F(ProcessFileTest, AStuckFileIsFinishedByTheNextScanOnceItsFolderTakesIt) {
  BitsHold bits;  // before the engine, so its threads are stopped by the bits as well
  if (!bits.ok()) GTEST_SKIP() << "permission bits cannot be made to hold here";
  // Scans every 30 ms, so several retries fall inside the waits.
  util::timing().periodic_scan_interval = 30ms;
  const auto photo = in / "photo.jpg";
  // The text the note carries for the output-and-error kind, where the write of the result failed
  // first.
  const std::string write_failure = "Write failed: Permission denied (os error 13)";
  const auto cases = stuck_kinds();
  const std::string scanned =
      "periodic scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  const std::string initial_scan =
      "initial scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (engine) stop_watching();
    ASSERT_TRUE(wait_until_released(engine));
    for (const auto& folder : {in, out, error}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    make_workflow(kOnPrem, false, false);
    const auto uploaded = uploads();
    const auto told = log.count(c.failure);
    const auto initial_scans = log.count(initial_scan);
    write_file(photo, "pixels");
    FolderModes modes(c.unwritable, 0555);
    // Read before the start, so the note's time has to lie between this and the moment the folder
    // is restored.
    const auto started_at = util::utc_now();
    start_watching();
    ASSERT_TRUE(engine->wait_for_event("processing-finished", 1, 20s));
    ASSERT_EQ(log.count(c.failure), told + 1);
    // the initial scan may end after the run; its line is not one of the quiet scans'
    ASSERT_TRUE(log.wait_for_count(initial_scan, initial_scans + 1));

    // scan after scan tries the step again and says nothing more
    const auto lines = log.lines().size();
    // Three more scans pass, and every line logged since the count was taken is a scan line: the
    // retries log nothing.
    ASSERT_TRUE(log.wait_for_count(scanned, log.count(scanned) + 3));
    auto since = log.lines();
    since.erase(since.begin(), since.begin() + static_cast<std::ptrdiff_t>(lines));
    EXPECT_TRUE(std::all_of(since.begin(), since.end(),
                            [&](const LogLine& l) { return l.text == scanned; }));
    EXPECT_EQ(read_file(photo), "pixels");
    const auto events = engine->event_names();
    const auto entries = activity().size();

    const auto fixed_at = util::utc_now();
    modes.restore();
    const auto scans = log.count(scanned);
    // Only the output-and-error kind ends in the error folder; the input-folder kind ends with the
    // removal.
    const bool to_error = c.unwritable.front() == out;
    // the note comes last, and whole: it is written beside and renamed into place
    ASSERT_TRUE(eventually(
        [&] { return to_error ? fs::exists(error / "photo.jpg.log") : !fs::exists(photo); }));
    EXPECT_LE(log.count(scanned), scans + 1);  // the scan under way when the folder was fixed
    EXPECT_FALSE(fs::exists(photo));
    if (to_error) {
      EXPECT_EQ(read_file(error / "photo.jpg"), "pixels");
      // the note tells the failure when it happened; note times sort as their text
      auto note = read_file(error / "photo.jpg.log");
      // The note tells the time of the first failure, not of the retry that moved the file,
      // because note times sort the same way as their text.
      EXPECT_GE(note, watcher::error_note(write_failure, started_at));
      EXPECT_LT(note, watcher::error_note(write_failure, fixed_at));
      EXPECT_FALSE(fs::exists(out / "result.jpg"));
    } else {
      EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
      EXPECT_TRUE(fs::is_empty(error));
    }
    // Nothing new after the retry: no second failure line, upload, event or activity entry.
    EXPECT_EQ(log.count(c.failure), told + 1);
    EXPECT_EQ(uploads(), uploaded + 1);
    EXPECT_EQ(engine->event_names(), events);
    EXPECT_EQ(activity().size(), entries);
  }
}

// A folder away for a scan (moved aside, as an unmounted share or a removed disk vanishes) or
// one that cannot be read tells nothing of its files: the stuck file found there again once the
// folder is back is passed over, and its step is taken once the folder takes it.
TEST_F(ProcessFileTest, AStuckFileOutlivesAnOutageOfItsFolder) {
  BitsHold bits;  // before the engine, so its threads are stopped by the bits as well
  if (!bits.ok()) GTEST_SKIP() << "permission bits cannot be made to hold here";
  util::timing().periodic_scan_interval = 30ms;
  const auto photo = in / "photo.jpg";
  const auto aside = dir.path() / "in.away";
  // The input folder's permissions are kept here, so the unreadable outage can end with them.
  fs::perms kept{};
  struct Outage {
    const char* what;
    int error;  // what the scan meets meanwhile
    std::function<void()> begin, end;
  } outages[] = {
      {"moved aside", ENOENT, [&] { fs::rename(in, aside); }, [&] { fs::rename(aside, in); }},
      {"unreadable", EACCES,
       [&] {
         kept = fs::status(in).permissions();
         fs::permissions(in, fs::perms::none);
       },
       [&] { fs::permissions(in, kept); }},
  };
  for (const auto& kind : stuck_kinds()) {
    for (const auto& outage : outages) {
      SCOPED_TRACE(std::string(kind.what) + ", " + outage.what);
      auto modes = stick(kind);
      const auto uploaded = uploads();
      const auto runs = log.count(run_started());
      const bool to_error = kind.unwritable.front() == out;
      // The result's identity before the outage; comparing it afterwards shows the result was not
      // written again.
      const auto result = platform::file_identity(out / "result.jpg");
      ASSERT_EQ(result.has_value(), !to_error);

      const auto away = cannot_read(outage.error);
      outage.begin();
      // The scan during the outage logs the folder as unreadable, with the errno's text.
      ASSERT_TRUE(log.wait_for_count(away, log.count(away) + 1));
      outage.end();
      // a scan of the folder back, unchanged and still refusing the step
      ASSERT_TRUE(log.wait_for_count(scanned(), log.count(scanned()) + 1));
      ASSERT_EQ(log.count(run_started()), runs);  // not uploaded again
      EXPECT_EQ(read_file(photo), "pixels");

      // Restoring the folders lets the next scan take the step the run could not.
      modes->restore();
      ASSERT_TRUE(eventually(
          [&] { return to_error ? fs::exists(error / "photo.jpg.log") : !fs::exists(photo); }));
      EXPECT_FALSE(fs::exists(photo));
      if (to_error) {
        EXPECT_EQ(read_file(error / "photo.jpg"), "pixels");
        EXPECT_TRUE(fs::is_empty(out));
      } else {
        // The same identity shows that the finished step was the removal of the input, not a
        // second write of the result.
        EXPECT_EQ(platform::file_identity(out / "result.jpg"), result);
        EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
        EXPECT_TRUE(fs::is_empty(error));
      }
      EXPECT_EQ(uploads(), uploaded);
      EXPECT_EQ(count("processing-started"), 1u);
      EXPECT_EQ(log.count(run_started()), runs);
    }
  }
}

// Another file found at a stuck file's path once its folder is back is a new file: it is
// processed as such, and the stuck file's step is not taken on it.
TEST_F(ProcessFileTest, AFileFoundWhereAStuckOneWasIsProcessedAsNew) {
  BitsHold bits;
  if (!bits.ok()) GTEST_SKIP() << "permission bits cannot be made to hold here";
  util::timing().periodic_scan_interval = 30ms;
  const auto photo = in / "photo.jpg";
  const auto aside = dir.path() / "in.away";
  for (const auto& kind : stuck_kinds()) {
    SCOPED_TRACE(kind.what);
    auto modes = stick(kind);
    const auto uploaded = uploads();
    const auto runs = log.count(run_started());
    // Moving the folder aside makes the scan meet ENOENT.
    const auto away = cannot_read(ENOENT);
    fs::rename(in, aside);
    ASSERT_TRUE(log.wait_for_count(away, log.count(away) + 1));
    // every folder would take the step now, which must not be taken on the new file
    modes->restore();
    ::chmod(aside.c_str(), 0755);
    // The folder now at aside is made writable and its stuck photo.jpg is replaced by different
    // content before the folder comes back.
    fs::remove(aside / "photo.jpg");
    write_file(aside / "photo.jpg", "other pixels");
    fs::rename(aside, in);

    ASSERT_TRUE(eventually([&] { return !fs::exists(photo); }));
    // The new file starts a run of its own: one more run line, one more upload, and a second
    // processing-started.
    ASSERT_EQ(log.count(run_started()), runs + 1);
    ASSERT_TRUE(engine->wait_for_event("processing-finished", 2));
    EXPECT_EQ(uploads(), uploaded + 1);
    EXPECT_EQ(count("processing-started"), 2u);
    EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
    // The error folder stays empty, so the stuck file's move was not taken on the new file.
    EXPECT_TRUE(fs::is_empty(error));
  }
}

// What watching remembers of a workflow's files goes with the workflow: made again over the same
// folders after a delete, it meets the stuck file as a new one.
TEST_F(ProcessFileTest, AWorkflowMadeAgainAfterADeleteMeetsItsStuckFileAsNew) {
  BitsHold bits;
  if (!bits.ok()) GTEST_SKIP() << "permission bits cannot be made to hold here";
  // The last kind is the input-folder kind: the result was written and the removal was refused.
  const auto kind = stuck_kinds().back();
  ASSERT_EQ(kind.unwritable.front(), in);
  auto modes = stick(kind);
  const auto uploaded = uploads();
  {
    // As the delete and create commands do: the workflow goes with its watch, and a new one over
    // the same folders is watched from nothing.
    auto workflows = workflow_list.lock();
    watcher::stop_watching((*workflows)->front());
    (*workflows)->clear();
    auto config = folder_config(dir.path(), false);
    // A new ID over the same folders, with nothing of w1's watch carried over.
    config.id = "w2";
    (*workflows)->emplace_back(config);
    watcher::start_watching((*workflows)->front(), engine);
  }
  // The new workflow runs the file again, which adds one upload. The input folder is still
  // read-only, so the removal fails and its line is logged a second time.
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 2));
  EXPECT_EQ(uploads(), uploaded + 1);
  EXPECT_EQ(log.count(kind.failure), 2u);
}

// What this process has read and written so far, in bytes, whatever it went to.
std::uint64_t bytes_read_and_written() {
  // Sums the rchar and wchar counters of the Linux /proc/self/io file, which count bytes passed
  // through read and write calls, whether to disks, pipes or sockets. Other keys are skipped, and
  // an unreadable file gives 0.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0, total = 0;
  while (io >> key >> value) {
    if (key == "rchar:" || key == "wchar:") total += value;
  }
  return total;
}

// A failed file whose error folder lies on another file system and cannot take it yet.
struct StuckMove {
  const char* name;
  // In the other case the folders keep their room and the input folder refuses the removal.
  bool full_volume;     // else the input folder refuses the removal of the input
  const char* refusal;  // the system text its one failure line tells
};
// Makes gtest print a case by its name in failure messages.
void PrintTo(const StuckMove& move, std::ostream* os) { *os << move.name; }

class StuckAcrossFileSystems : public ProcessFileTest,
                               public ::testing::WithParamInterface<StuckMove> {};

// A move across file systems copies the file before it removes the input: a move that cannot
// finish copies nothing, at its first try and at each scan's retry, and the retry once the cause
// is mended moves the file whole.
TEST_P(StuckAcrossFileSystems, NothingIsCopiedUntilTheMoveCanFinish) {
  const auto& c = GetParam();
  BitsHold bits;  // before the engine, so its threads are stopped by the bits as well
  if (!bits.ok()) GTEST_SKIP() << "permission bits cannot be made to hold here";
  fs::path folder_error = error;
  std::optional<SmallVolume> volume;
  // Deletes the folder made under /dev/shm when the test ends, also after a skip or a failed
  // assert. An empty path removes nothing.
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ignored;
      if (!folder.empty()) fs::remove_all(folder, ignored);
    }
  } removed;
  constexpr std::size_t kSize = 8 * 1024 * 1024;  // far above the noise of the scans' log lines
  if (c.full_volume) {
    // A volume of half the file's size: the 8 MiB input cannot fit there.
    volume.emplace(error, kSize / 2);
    if (!volume->ok()) GTEST_SKIP() << "no right to mount a file system here";
  } else {
    // Different st_dev values put the temporary folder and /dev/shm on different file systems; if
    // they match, the test is skipped.
    struct stat here {
    }, there{};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev) {
      GTEST_SKIP() << "no second file system at /dev/shm";
    }
    // The process ID keeps the folder's name apart from that of another test process.
    folder_error = fs::path("/dev/shm") / ("tavrelund-stuck-" + std::to_string(::getpid()));
    removed.folder = folder_error;
  }
  util::timing().periodic_scan_interval = 30ms;
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("terminated":true,"errorMsg":"Bad pixels")")));
  make_workflow(kOnPrem, false, false);
  (*workflow_list.lock())->front().config.folder_error = folder_error.string();
  const auto photo = in / "photo.jpg";
  std::string content(kSize, '\0');
  // The bytes vary along the file, so only an exact copy compares equal at the end.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4099);
  write_file(photo, content);
  std::optional<FolderModes> modes;
  // A read-only input folder: a copy could finish, but the removal of the input is refused.
  if (!c.full_volume) modes.emplace(std::vector<fs::path>{in}, 0555);
  const std::string failure =
      "Failed to move \"" + photo.string() + "\" to the error folder: " + std::string(c.refusal);
  const std::string scanned =
      "periodic scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  auto entries = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_error)) names.insert(e.path().filename());
    return names;
  };

  start_watching();
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1, 20s));
  ASSERT_EQ(log.count(failure), 1u);
  ASSERT_TRUE(log.wait_for_count(
      "initial scan of " + in.string() + ": 1 file(s) considered (recursive=false)", 1));

  // two whole scans, each trying the move again; the test reads nothing meanwhile
  const auto before = bytes_read_and_written();
  // Three more scans, each retrying the move.
  ASSERT_TRUE(log.wait_for_count(scanned, log.count(scanned) + 3));
  // Fewer bytes read and written than the file's size show that no retry copied the 8 MiB file.
  EXPECT_LT(bytes_read_and_written() - before, kSize);
  // Only the note lies in the error folder, so no partial copy was left there.
  EXPECT_EQ(entries(), std::set<std::string>{"photo.jpg.log"});  // the note of the failed move
  EXPECT_EQ(log.count(failure), 1u);
  EXPECT_EQ(read_file(photo), content);

  if (volume) {
    // Room for 32 MiB, four times the file's size.
    ASSERT_TRUE(volume->resize(4 * kSize));
  } else {
    modes->restore();
  }
  ASSERT_TRUE(eventually([&] { return !fs::exists(photo); }));
  EXPECT_EQ(read_file(folder_error / "photo.jpg"), content);
  EXPECT_TRUE(read_file(folder_error / "photo.jpg.log").starts_with("Error: Bad pixels\nTime: "));
  // The error folder holds exactly the file and its note.
  EXPECT_EQ(entries(), (std::set<std::string>{"photo.jpg", "photo.jpg.log"}));
  // Still one failure line, so the successful retry logged no new failure.
  EXPECT_EQ(log.count(failure), 1u);
  EXPECT_EQ(uploads(), 1u);
  stop_watching();
  ASSERT_TRUE(wait_until_released(engine));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StuckAcrossFileSystems,
    ::testing::Values(StuckMove{"ReadOnlyInputFolder", false, "Permission denied (os error 13)"},
                      StuckMove{"FullErrorVolume", true, "No space left on device (os error 28)"}),
    [](const auto& info) { return info.param.name; });

// A tmpfs without a size limit tells no size at all: the room of such a volume is not known, which
// is not the same as none, and a failed file moves there at its first try.
TEST_F(ProcessFileTest, AFailedFileMovesToAVolumeThatTellsNoSize) {
  SmallVolume volume(error, 0);  // size=0: no limit
  if (!volume.ok()) GTEST_SKIP() << "no right to mount a file system here";
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("terminated":true,"errorMsg":"Bad pixels")")));
  make_workflow(kOnPrem, false, false);
  write_file(in / "photo.jpg", "pixels");
  start_watching();
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  // The move finishes on its first try, with no failure line in the log.
  ASSERT_TRUE(eventually([&] { return !fs::exists(in / "photo.jpg"); }));
  EXPECT_EQ(read_file(error / "photo.jpg"), "pixels");
  EXPECT_TRUE(read_file(error / "photo.jpg.log").starts_with("Error: Bad pixels\nTime: "));
  EXPECT_FALSE(log.contains("Failed to move"));
  stop_watching();
  ASSERT_TRUE(wait_until_released(engine));
}

// Removed and made again, the input folder is watched again: a new file is taken by its
// notification, with no periodic scan from its write to the end of its run (a scan that claims
// a file logs its line before that run ends). An empty file makes every periodic scan log one.
TEST_F(ProcessFileTest, AnInputFolderMadeAgainIsWatchedAgain) {
  // Read as each wait begins, so set before the start: the whole run fits between two scans,
  // even on a loaded machine.
  util::timing().periodic_scan_interval = 5s;
  const std::string lost =
      "Watch error: Lost the watch of " + in.string() + ": the folder was removed or moved away";
  const std::string again = "Watching " + in.string() + " again";
  const std::string scan = "periodic scan of " + in.string() + ": ";
  auto is_scan = [&](const LogLine& l) { return l.text.starts_with(scan); };
  // The flat and the recursive watch are each checked in turn.
  for (bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "flat");
    if (engine) stop_watching();
    ASSERT_TRUE(wait_until_released(engine));
    make_workflow(kOnPrem, recursive, false);
    fs::create_directories(in);
    const auto uploaded = uploads();
    const auto lost_before = log.count(lost);
    const auto again_before = log.count(again);
    const auto lines_before = log.lines().size();
    start_watching();
    // Removing the watched folder loses the watch.
    fs::remove_all(in);
    ASSERT_TRUE(log.wait_for_count(lost, lost_before + 1));
    // Writing the file makes the input folder again, and the empty file makes each later periodic
    // scan log a line.
    write_file(in / "empty.jpg", "");
    ASSERT_TRUE(log.wait_for_count(again, again_before + 1, testsupport::kEventLimit));
    EXPECT_TRUE(log.has(spdlog::level::info, again));
    // the scan after the new watch: the next one is a whole interval away
    std::size_t window = 0;
    // window marks the log's length once a scan line follows the "again" line, and the next
    // periodic scan is a whole 5-second interval away.
    ASSERT_TRUE(eventually([&] {
      const auto lines = log.lines();
      auto watched = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(lines_before),
                                  lines.end(), [&](const LogLine& l) { return l.text == again; });
      if (std::find_if(watched, lines.end(), is_scan) == lines.end()) return false;
      window = lines.size();
      return true;
    }));

    // a new subfolder of a recursive tree is followed too
    write_file(recursive ? in / "new" / "photo.jpg" : in / "photo.jpg", "pixels");
    ASSERT_TRUE(engine->wait_for_event("processing-finished", 1, testsupport::kEventLimit));
    const auto lines = log.lines();
    const auto from = lines.begin() + static_cast<std::ptrdiff_t>(window);
    const auto done = std::find_if(from, lines.end(), [](const LogLine& l) {
      return l.text == "Completed: photo.jpg → result.jpg";
    });
    ASSERT_NE(done, lines.end());
    // With no scan line between window and "Completed", the file was taken up by its notification
    // and not by a scan.
    EXPECT_EQ(std::count_if(from, done, is_scan), 0) << "a periodic scan came meanwhile";
    EXPECT_EQ(uploads(), uploaded + 1);
    EXPECT_EQ(log.count(again), again_before + 1);
  }
}

TEST_F(ProcessFileTest, ManyUploadsAtOnceNeverRunOutOfDescriptors) {
  make_workflow(kOnPrem, false, false);
  // The claims come a few milliseconds apart, as the loopback server's short queue of connections
  // takes them, and every upload is held a while, so that most of them are under way at once.
  util::timing().size_stability_wait = 5ms;
  constexpr int kFiles = 200;
  auto submit = Reply::json(R"({"data":[{"jobID":5}]})");
  // Each submit is held for 300 ms, so many uploads are under way at the same time.
  submit.delay = 300ms;
  server.on("POST", std::string(kOnPrem) + "/jobs/submit", submit);
  // No server name: each result keeps its input's name.
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("ready":true,"imageName":"")")));
  for (int i = 0; i < kFiles; ++i) write_file(in / (std::to_string(i) + ".jpg"), "pixels");

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 1024) GTEST_SKIP() << "hard descriptor limit too low here";
  rlimit low = saved;
  // A soft limit of 256 descriptors against 200 uploads at once, which the program is expected to
  // lift back up to the hard limit.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The call returns the limit it set, which has to equal the hard limit.
  EXPECT_EQ(platform::raise_descriptor_limit(), saved.rlim_max);  // as the program's start does

  auto ctx = context();
  for (int i = 0; i < kFiles; ++i)
    watcher::try_process_path(ctx, in / (std::to_string(i) + ".jpg"));
  // Allows 60 seconds for all 200 runs.
  bool finished = engine->wait_for_event("processing-finished", kFiles, 60s);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(finished);
  std::size_t results = 0;
  for (auto& e : fs::directory_iterator(out)) results += e.is_regular_file();
  // One result per input, each under its input's name, and no error folder.
  EXPECT_EQ(results, static_cast<std::size_t>(kFiles));
  EXPECT_FALSE(fs::exists(error));
}

TEST_F(ProcessFileTest, ANestedWorkflowKeepsItsInputFolderAndGoesOnProcessing) {
  // in/ is watched with its subfolders, in/sub by a second workflow of its own.
  make_workflow(kOnPrem, true, false);
  auto nested = folder_config(dir.path() / "second");
  nested.id = "w2";
  nested.folder_in = (in / "sub").string();
  fs::create_directories(in / "sub" / "deeper");
  // Both workflows' input folders are given to the engine before the watches start.
  engine->set_input_folders(std::vector<std::string>{in.string(), nested.folder_in});
  {
    auto workflows = workflow_list.lock();
    (*workflows)->emplace_back(nested);
    for (auto& w : **workflows) watcher::start_watching(w, engine);
  }

  // The first workflow's alone; its pruning climbs from in/sub/deeper.
  write_file(in / "sub" / "deeper" / "photo.jpg", "pixels");
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  EXPECT_EQ(read_file(out / "sub" / "deeper" / "result.jpg"), "RESULT!");
  // Pruning removes in/sub/deeper but stops at in/sub, which is the second workflow's input
  // folder.
  EXPECT_FALSE(fs::exists(in / "sub" / "deeper"));
  EXPECT_TRUE(fs::is_directory(in / "sub"));

  // Both workflows take a later file of in/sub.
  auto pending = hold_job();
  write_file(in / "sub" / "later.jpg", "pixels");
  // Three uploads: the earlier photo and later.jpg once for each workflow.
  ASSERT_TRUE(eventually([&] { return uploads() == 3; }));
  *pending = false;
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 3));
  EXPECT_EQ(read_file(dir.path() / "second" / "out" / "result.jpg"), "RESULT!");
  EXPECT_EQ(read_file(out / "sub" / "result.jpg"), "RESULT!");
  EXPECT_TRUE(fs::is_directory(in / "sub"));
  // The second workflow keeps its watch throughout.
  EXPECT_FALSE(log.contains("Lost the watch of " + nested.folder_in));
}

TEST_F(ProcessFileTest, NamesThatAreNotUtf8KeepTheirOwnBytesOnDisk) {
  make_workflow(kOnPrem, true, true);
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("terminated":true,"errorMsg":"Bad pixels")")));
  const std::string replaced = "\xEF\xBF\xBD";  // what each shows as text
  struct Case {
    fs::path file;  // below the input folder
    const char* content;
  } cases[] = {{"caf\xE9.jpg", "first"},
               {"caf\xE8.jpg", "second"},
               {fs::path("d\xE9") / "x.jpg", "third"},
               {fs::path("d\xE8") / "x.jpg", "fourth"}};
  // The names differ only in one byte that is not UTF-8, in a file name and in a folder name.
  for (const auto& c : cases) run(in / c.file, c.content);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The bytes on disk stay as they are, so the kept copies and the moved files of the two names
    // do not collide.
    EXPECT_EQ(read_file(originals / c.file), c.content);
    EXPECT_EQ(read_file(error / c.file), c.content);
    EXPECT_TRUE(read_file(error / (c.file.string() + ".log")).starts_with("Error: Bad pixels\n"));
  }
  // Nothing on disk carries the replacement character.
  for (const auto& text : {"caf" + replaced + ".jpg", "d" + replaced}) {
    EXPECT_FALSE(fs::exists(originals / text));
    EXPECT_FALSE(fs::exists(error / text));
  }
  const std::string shown = "caf" + replaced + ".jpg";
  auto upload = server.requests("POST", std::string(kOnPrem) + "/jobs/submit");
  ASSERT_EQ(upload.size(), 4u);
  // Only the text sent and shown uses the replacement character, here for the second case's file
  // name and the fourth case's tag.
  EXPECT_EQ(upload[1].parts[1].file_name, shown);
  EXPECT_EQ(upload[3].parts[2].content, R"({"relativePath":"d)" + replaced + R"("})");
  EXPECT_EQ(payload("file-error", 1), shown + ": Bad pixels");
  EXPECT_EQ(payload("processing-finished", 1),
            R"({"fileName":")" + shown + R"(","workflowId":"w1"})");
  EXPECT_EQ(activity().at(2).filename, shown);
  EXPECT_TRUE(log.contains("Processing failed for " + shown + ": Bad pixels"));

  // A long name of bytes that begin no character is still cut to leave its note room.
  const std::string stray(253, '\x80');
  // 253 bytes plus ".log" would be 257, so the name is cut to 251 and the note's name fits in 255
  // bytes.
  run(in / stray, "third");
  EXPECT_EQ(read_file(error / stray.substr(0, 251)), "third");
  EXPECT_TRUE(fs::exists(error / (stray.substr(0, 251) + ".log")));
}

// Without a name of the server's, each result keeps its input's bytes: none replaces another.
TEST_F(ProcessFileTest, UnnamedResultsOfNamesThatAreNotUtf8AreTwoFiles) {
  make_workflow(kOnPrem, false, false);
  // An empty server name means each result takes its input's name.
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("ready":true,"imageName":"")")));
  run(in / "caf\xE9.jpg");
  run(in / "caf\xE8.jpg");
  EXPECT_EQ(read_file(out / "caf\xE9.jpg"), "RESULT!");
  EXPECT_EQ(read_file(out / "caf\xE8.jpg"), "RESULT!");
  const std::string shown = "caf\xEF\xBF\xBD.jpg";
  EXPECT_FALSE(fs::exists(out / shown));
  // Both runs show the same text, the first one at index 0.
  EXPECT_EQ(activity().at(0).message, shown + " (6 B → 7 B)");
  EXPECT_TRUE(log.contains("Completed: " + shown + " → " + shown));
}

TEST_F(ProcessFileTest, ALongNameGivesAResultAndANote) {
  make_workflow(kOnPrem, false, false);
  // 251 + 4 = 255 bytes.
  const std::string name = std::string(251, 'n') + ".jpg";  // the longest name there is
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("ready":true,"imageName":")" + ("processed_" + name) + "\"")));
  run(in / name);
  // "processed_" and the name would be 265 bytes; cut to 10 + 241 + 4 = 255.
  const std::string result = "processed_" + std::string(241, 'n') + ".jpg";
  EXPECT_EQ(read_file(out / result), "RESULT!");
  EXPECT_EQ(count("file-processed"), 1u);

  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("terminated":true,"errorMsg":"Bad pixels")")));
  // Each failed file leaves room for its note's ".log"; the second takes the next free name.
  for (const char* content : {"first", "second"}) run(in / name, content);
  // 247 + 4 = 251 bytes, so the note's name, 255 bytes, fits.
  const std::string first = std::string(247, 'n') + ".jpg";
  EXPECT_EQ(read_file(error / first), "first");
  EXPECT_TRUE(read_file(error / (first + ".log")).starts_with("Error: Bad pixels\n"));
  // The next free name, " (2)" included: 243 + 4 + 4 = 251 bytes, leaving room for ".log".
  const std::string second = std::string(243, 'n') + " (2).jpg";
  EXPECT_EQ(read_file(error / second), "second");
  EXPECT_TRUE(read_file(error / (second + ".log")).starts_with("Error: Bad pixels\n"))
      << "the note of the second";
}

}  // namespace

namespace {

TEST_F(ProcessFileTest, TwoLongNamesThatShortenToOneGiveTwoResults) {
  make_workflow(kOnPrem, false, false);
  // 249-byte names that differ in their counter only; each result is named "processed_" and the
  // input's name, which is cut to fit, counter and all.
  auto input = [](char counter) {
    std::string name(244, 'n');
    name.push_back(counter);
    // Each input name is 244 + 1 + 4 = 249 bytes, so "processed_" and the name is 259 bytes.
    return name.append(".jpg");
  };
  server.on("POST", std::string(kOnPrem) + "/jobs/submit",
            {Reply::json(R"({"data":[{"jobID":5}]})"), Reply::json(R"({"data":[{"jobID":6}]})")});
  auto pending = std::make_shared<std::atomic<bool>>(true);
  server.on("GET", std::string(kOnPrem) + "/jobs", [pending, input](const auto&) {
    // Both jobs stay pending until the flag is cleared, then each is ready under a 259-byte name.
    if (*pending) return Reply::json(R"({"data":[{"jobID":5},{"jobID":6}]})");
    nlohmann::json jobs = {
        {{"jobID", 5}, {"ready", true}, {"imageName", "processed_" + input('1')}},
        {{"jobID", 6}, {"ready", true}, {"imageName", "processed_" + input('2')}}};
    return Reply::json(nlohmann::json{{"data", jobs}}.dump());
  });
  server.on("GET", std::string(kOnPrem) + "/jobs/5/image", Reply::text("RESULT 5"));
  server.on("GET", std::string(kOnPrem) + "/jobs/6/image", Reply::text("RESULT 6"));
  server.on("DELETE", std::string(kOnPrem) + "/jobs/6", Reply::json("{}"));
  start_watching();
  write_file(in / input('1'), "first");
  write_file(in / input('2'), "second");
  // Both wait for their job, so that their results are written at one moment.
  ASSERT_TRUE(eventually([&] { return uploads() == 2; }));
  *pending = false;
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 2));

  // Both names cut to 10 + 241 + 4 = 255 bytes, losing the counter, and so collide. The second
  // takes " (2)": 10 + 237 + 4 + 4 = 255.
  const std::string shortened = "processed_" + std::string(241, 'n') + ".jpg";
  const std::string next = "processed_" + std::string(237, 'n') + " (2).jpg";
  std::map<std::string, std::string> results;
  for (auto& e : fs::directory_iterator(out)) {
    results[e.path().filename().string()] = read_file(e.path());
  }
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results.contains(shortened) && results.contains(next));
  EXPECT_EQ((std::set<std::string>{results[shortened], results[next]}),
            (std::set<std::string>{"RESULT 5", "RESULT 6"}));
  EXPECT_FALSE(fs::exists(in / input('1')));
  EXPECT_FALSE(fs::exists(in / input('2')));
  // Each run names the result it wrote.
  auto named = [&](const std::string& name) {
    auto entries = activity();
    return std::any_of(entries.begin(), entries.end(), [&](const model::ActivityEntry& e) {
      // "first" is 5 bytes and "second" is 6; "RESULT 5" and "RESULT 6" are 8 each. Which input
      // got which name is left open.
      return e.message == name + " (5 B → 8 B)" || e.message == name + " (6 B → 8 B)";
    });
  };
  EXPECT_TRUE(named(shortened));
  EXPECT_TRUE(named(next));
  EXPECT_TRUE(log.contains(" → " + next));

  // A name that fits still replaces the result of that name.
  server.on("GET", std::string(kOnPrem) + "/jobs",
            Reply::json(job_list(R"("ready":true,"imageName":"result.jpg")")));
  server.on("POST", std::string(kOnPrem) + "/jobs/submit",
            Reply::json(R"({"data":[{"jobID":5}]})"));
  // Job 5 again serves "RESULT 5", which replaces the earlier result; no " (2)" name is made.
  write_file(out / "result.jpg", "earlier result");
  write_file(in / "photo.jpg", "pixels");
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 3));
  EXPECT_EQ(read_file(out / "result.jpg"), "RESULT 5");
  EXPECT_FALSE(fs::exists(out / "result (2).jpg"));
}

TEST_F(ProcessFileTest, ALeftOverTemporaryKeepsNoInputSubfolderFromBeingPruned) {
  const auto other = RunningProcess::instance();
  struct Case {
    long owner;
    bool pruned;
  } cases[] = {{ended_process(), true}, {other.pid(), false}, {::getpid(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    const auto temp = in / "sub" / temp_name(c.owner);
    write_file(temp, "half");
    run(in / "sub" / "photo.jpg");
    EXPECT_EQ(read_file(out / "sub" / "result.jpg"), "RESULT!");
    EXPECT_EQ(fs::exists(in / "sub"), !c.pruned);
    EXPECT_EQ(fs::exists(temp), !c.pruned);
    // The subfolder is removed per case, so the next case starts without the temporary.
    fs::remove_all(in / "sub");
  }
}

// Lowered answer limits for the life of a test; the previous ones come back afterwards.
class LowLimits {
 public:
  // Saves the limits in effect and lowers the job list answer to 20000 bytes and the result answer
  // to 100000 bytes.
  LowLimits() : saved_(api_client::answer_limits()) {
    auto& limits = api_client::answer_limits();
    limits.list = 20000;
    limits.result = 100000;
  }
  // Puts the saved limits back when the test's scope ends.
  ~LowLimits() { api_client::answer_limits() = saved_; }

 private:
  api_client::AnswerLimits saved_;
};

Reply endless_reply() {
  // A reply that repeats its text with no end, so it passes any limit on the answer's size.
  Reply reply = Reply::text("more and more ");
  reply.endless = true;
  return reply;
}

// The names in a folder and below it, hidden temporaries included.
Names names_in(const fs::path& folder) {
  // Names only, not paths, gathered at any depth and sorted, so a leftover temporary also shows
  // up.
  Names names;
  for (auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ProcessFileTest, AnEndlessAnswerFailsItsPollAndTheFileGoesOn) {
  LowLimits limits;
  const std::string list = std::string(kOnPrem) + "/jobs";
  const std::string image = std::string(kOnPrem) + "/jobs/5/image";
  const Reply ready = Reply::json(job_list(R"("ready":true,"imageName":"result.jpg")"));
  struct Case {
    const char* name;
    std::vector<Reply> list, image;
    std::size_t limit;
  } cases[] = {
      {"job list", {endless_reply(), ready}, {Reply::text("RESULT!")}, 20000},
      {"result", {ready}, {endless_reply(), Reply::text("RESULT!")}, 100000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    server.on("GET", list, c.list);
    server.on("GET", image, c.image);
    run(in / "photo.jpg");
    // A result that passes its limit is logged as a job check error too, with that limit's size,
    // and the run carries on.
    EXPECT_TRUE(log.has(spdlog::level::err,
                        "Job check error: error reading response body: the answer is larger than "
                        "its limit of " +
                            std::to_string(c.limit) + " bytes"));
    EXPECT_EQ(read_file(out / "result.jpg"), "RESULT!");
    // Only result.jpg, so no partial file of the endless answer is left.
    EXPECT_EQ(names_in(out), Names{"result.jpg"});
    EXPECT_FALSE(fs::exists(in / "photo.jpg"));
  }
}

TEST_F(ProcessFileTest, ALargeResultIsWrittenWholeAsItArrives) {
  make_workflow(kOnPrem, false, false);
  // far past the limit of any answer held in memory
  constexpr std::uint64_t kSize = std::uint64_t{48} << 20;
  Reply large = Reply::text("0123456789abcdef");
  large.repeat_to = kSize;
  server.on("GET", std::string(kOnPrem) + "/jobs/5/image", large);
  run(in / "photo.jpg");
  ASSERT_EQ(fs::file_size(out / "result.jpg"), kSize);
  std::string pattern;
  while (pattern.size() < kSize) pattern += "0123456789abcdef";
  // The 16-byte pattern repeated 3,145,728 times, compared in full.
  EXPECT_TRUE(read_file(out / "result.jpg") == pattern);
  EXPECT_EQ(names_in(out), Names{"result.jpg"});
  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  // The size out is shown as 48.0 MB.
  EXPECT_EQ(entries[0].message, "result.jpg (6 B → 48.0 MB)");
  EXPECT_EQ(entries[0].size_out, kSize);
}

TEST_F(ProcessFileTest, ALongFailureTextIsKeptInTheNoteAndShortInTheActivity) {
  make_workflow(kOnPrem, false, false);
  // "ä" is two bytes: the shown text is never cut inside one
  std::string body = "x";
  while (body.size() < (1 << 20)) body += "\xc3\xa4";
  // The body is 1 + 2 × 524,288 = 1,048,577 bytes: one "x" and then two-byte characters only.
  server.on("POST", std::string(kOnPrem) + "/jobs/submit", Reply::text(body, 500));
  run(in / "photo.jpg");
  const std::string failure = "Request failed (500 Internal Server Error): ";
  // The error body limit caps how much of the body the note can quote.
  const std::size_t limit = api_client::answer_limits().error_body;

  // the note quotes the body as far as it was read
  EXPECT_TRUE(read_file(error / "photo.jpg.log")
                  .starts_with("Error: " + failure + body.substr(0, limit) + "\nTime: "));

  auto entries = activity();
  ASSERT_EQ(entries.size(), 1u);
  const std::string& shown = entries[0].message;
  EXPECT_TRUE(shown.starts_with("Upload failed: " + failure + "x\xc3\xa4")) << shown.substr(0, 80);
  // A whole two-byte character comes right before the closing "…", so the cut fell between
  // characters.
  EXPECT_TRUE(shown.ends_with("\xc3\xa4…"));
  EXPECT_LE(shown.size(), 4096u);
  // Between 4095 and 4096 bytes, since a cut can only fall between characters.
  EXPECT_GE(shown.size(), 4096u - 1);
  const auto event = payload("file-error");
  EXPECT_TRUE(event.starts_with("photo.jpg: " + failure));
  EXPECT_TRUE(event.ends_with("\xc3\xa4…"));
  // The event's text is "photo.jpg: " followed by at most the same 4096 bytes.
  EXPECT_LE(event.size(), std::string("photo.jpg: ").size() + 4096);
}

}  // namespace
