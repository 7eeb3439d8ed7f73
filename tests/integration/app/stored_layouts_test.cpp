// Workflows stored in workflows.json that feed each other are not watched at start-up.

#include <gtest/gtest.h>

#include "app/quit.hpp"
#include "app/setup_app.hpp"
#include "app/workflows_file.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "support/workflow_fixture.hpp"
#include "watcher/folder_watch.hpp"

namespace fs = std::filesystem;

namespace {

// A and B hand each other their results; C beside them is sound. Written by hand, say.
TEST(StoredLayouts, WorkflowsThatFeedEachOtherAreNotWatchedAtStartUp) {
  testsupport::TempHome home;
  std::vector<model::Workflow> stored;
  for (const char* name : {"a", "b", "c"}) {
    auto c = testsupport::folder_config(home.home() / name);
    c.id = c.name = name;
    fs::create_directories(c.folder_in);
    stored.emplace_back(c);
  }
  stored[0].config.folder_out = stored[1].config.folder_in;
  stored[1].config.folder_out = stored[0].config.folder_in + "/";
  ASSERT_TRUE(app::persist_workflows(stored));

  auto fake = std::make_shared<testsupport::FakeApp>(model::AppConfig{}, app::load_workflows());
  app::setup_app(fake->shared_core(), fake);
  {
    auto list = fake->state().workflows.lock();
    ASSERT_EQ((*list)->size(), 3u);
    EXPECT_FALSE(watcher::is_watching((**list)[0]));
    EXPECT_FALSE(watcher::is_watching((**list)[1]));
    EXPECT_TRUE(watcher::is_watching((**list)[2]));
  }
  fake->end_event_loop();
  app::quit_in_order(fake->core());
}

}  // namespace
