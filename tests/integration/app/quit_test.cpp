// Quitting while files are in flight: the app is torn down in order while its watchers, waits
// and transfers run, lets go of everything, and leaves every input file where it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/quit.hpp"
#include "app/setup_app.hpp"
#include "app/workflows_file.hpp"
#include "model/app_state.hpp"
#include "support/fake_app.hpp"
#include "support/fake_server.hpp"
#include "support/quit_scene.hpp"
#include "support/test_support.hpp"
#include "util/timing.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeApp;
using testsupport::FakeServer;
using testsupport::Reply;

namespace {

constexpr const char* kSubmit = "/webadmin/api/jobs/submit";
constexpr int kFiles = 20;
constexpr int kRounds = 5;

struct Case {
  const char* name;
  // What the server answers an upload with, and what its job queries say.
  Reply upload;
  Reply job;
  // The event that says every file has reached the state to quit in, and how many of them.
  const char* ready_event;
  int ready_count;
  std::chrono::milliseconds stability_wait = 20ms;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

Reply rate_limited() {
  return Reply::json(R"({"error":"slow down"})", 429).with_header("Retry-After", "100000");
}
Reply stalled() {
  Reply r = Reply::json("{}");
  r.stall = true;
  return r;
}

const Case kCases[] = {
    // The upload requests are on the wire when the window closes.
    {"UploadsUnderWay", stalled(), Reply::json("{}"), "processing-started", kFiles},
    // Every file waits out a rate limit on a timer.
    {"RateLimitWaits", rate_limited(), Reply::json("{}"), "file-throttled", kFiles},
    // Uploaded; the jobs are polled, and never ready.
    {"ResultPolls", Reply::json(R"({"data":[{"jobID":5}]})"),
     Reply::json(R"({"data":[{"jobID":5,"ready":false}]})"), "auth-ok", kFiles},
    // Quit in the middle of the scan that claims the files: the rest is not claimed.
    {"DuringTheScan", stalled(), Reply::json("{}"), "processing-started", 1, 100ms},
};

class Quit : public ::testing::TestWithParam<Case> {
 protected:
  Quit() : saved_(util::timing()) {
    auto& t = util::timing();
    t.initial_scan_delay = 10ms;
    t.job_poll_interval = 50ms;  // 180 polls take longer than a round
    t.retry_after_unit = 1ms;
  }
  ~Quit() override { util::timing() = saved_; }

  // Starts as the program does, from the stored files.
  static std::shared_ptr<FakeApp> start() {
    auto fake = std::make_shared<FakeApp>(model::AppConfig{}, app::load_workflows());
    app::setup_app(fake->shared_core(), fake);
    return fake;
  }

  testsupport::TempHome home;

 private:
  util::Timing saved_;
};

TEST_P(Quit, LetsGoOfTheAppAndLeavesEveryInputFileInPlace) {
  const Case& c = GetParam();
  util::timing().size_stability_wait = c.stability_wait;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A server of its own each round: stalled answers are let go only with their server.
    FakeServer server;
    server.on("POST", kSubmit, c.upload);
    server.on("GET", "/webadmin/api/jobs", c.job);
    testsupport::TempDir dir;
    auto scene = testsupport::paired_workflow(server.url(), dir.path(), kFiles);

    auto fake = start();
    bool ready = fake->wait_for_event(c.ready_event, c.ready_count);
    fake->end_event_loop();  // the window has closed
    app::quit_in_order(fake->core());
    ASSERT_TRUE(ready) << "never reached " << c.ready_event;

    // Every task, thread and transfer has let go of the app: it ends with its last holder.
    EXPECT_EQ(fake.use_count(), 1);
    auto started = fake->event_names();
    fake.reset();

    EXPECT_EQ(scene.disturbed(), std::vector<std::string>{});
    if (c.ready_count < kFiles) {
      EXPECT_LT(std::count(started.begin(), started.end(), "processing-started"), kFiles)
          << "the scan went on claiming";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InFlight, Quit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
