// The drop_files command finds the workflow, refuses a paused one and copies on the runtime's
// blocking pool; what the copy does is the watcher's (tests/integration/watcher).

#include <gtest/gtest.h>

#include <future>

#include "app/drop_command.hpp"
#include "support/test_support.hpp"
#include "support/workflow_fixture.hpp"
#include "util/guarded.hpp"
#include "util/runtime.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Holds one workflow built from the temporary directory; make swaps the whole list for an active
// or a paused copy under the lock.
class DropCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in);
    make(true);
  }

  void make(bool active) {
    std::vector<model::Workflow> list;
    list.emplace_back(testsupport::folder_config(dir.path()));
    list.front().status.active = active;
    **workflows.lock() = std::move(list);
  }

  // Calls process_dropped_files directly; w1 is the id the folder workflow is found by.
  std::expected<std::uint32_t, std::string> drop(std::vector<std::string> paths,
                                                 std::string id = "w1") {
    return app::process_dropped_files(runtime, workflows, id, paths);
  }

  testsupport::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path src = dir.path() / "dropped";
  util::Guarded<std::vector<model::Workflow>> workflows;
  util::Runtime runtime{1, 1};  // last: its threads stop first
};

// The id is checked before the pause state, so an unknown id is not found even when the only
// workflow is paused; an empty list of paths counts 0.
TEST_F(DropCommandTest, LooksTheWorkflowUpFirst) {
  EXPECT_EQ(drop({}, "nope"), std::unexpected(std::string("Workflow not found")));
  make(false);
  EXPECT_EQ(drop({}, "nope"), std::unexpected(std::string("Workflow not found")));
  EXPECT_EQ(drop({}), std::unexpected(std::string("Workflow is paused")));
  make(true);
  EXPECT_EQ(drop({}), 0u);
}

TEST_F(DropCommandTest, RunsOnTheRuntime) {
  write_file(src / "a.jpg", "a");
  // The promise carries the coroutine's result back to the test thread, which waits at most
  // kEventLimit.
  std::promise<std::expected<std::uint32_t, std::string>> answer;
  auto result = answer.get_future();
  struct Runner {
    static asio::awaitable<void> run(util::Runtime& runtime,
                                     util::Guarded<std::vector<model::Workflow>>& workflows,
                                     std::vector<std::string> paths,
                                     std::promise<std::expected<std::uint32_t, std::string>>& out) {
      // drop_files is awaited inside a coroutine spawned on the runtime; the count of 1 and the
      // file in the in folder show the copy finished.
      out.set_value(co_await app::drop_files(runtime, workflows, "w1", std::move(paths)));
    }
  };
  runtime.spawn(Runner::run(runtime, workflows, {(src / "a.jpg").string()}, answer));
  ASSERT_EQ(result.wait_for(testsupport::kEventLimit), std::future_status::ready);
  EXPECT_EQ(result.get(), 1u);
  EXPECT_EQ(read_file(in / "a.jpg"), "a");
}

}  // namespace
