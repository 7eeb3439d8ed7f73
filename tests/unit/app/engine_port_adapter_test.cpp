/*
 * Checks the engine port a fake app hands out. It names each workflow's input folder as written
 * and in list order, answers a poisoned workflows lock with an error text, and stops holding the
 * app once it is dropped.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/engine_port_adapter.hpp"
#include "support/fake_app.hpp"

namespace {

model::Workflow workflow(const std::string& id, const std::string& folder_in, bool active) {
  model::WorkflowConfig c;
  c.id = id;
  c.folder_in = folder_in;
  c.active = active;
  return model::Workflow(c);
}

// Pruning keeps these folders: a paused workflow's too, so that it can be resumed.
TEST(EnginePortAdapter, NamesTheInputFolderOfEveryWorkflow) {
  auto fake = std::make_shared<testsupport::FakeApp>(
      model::AppConfig{}, std::vector<model::Workflow>{workflow("a", "/data/in", true),
                                                       workflow("b", "/data/in/sub/", false)});
  auto port = fake->engine_port(fake);
  EXPECT_EQ(port->input_folders(), (std::vector<std::string>{"/data/in", "/data/in/sub/"}));

  // Throwing while the guard is held poisons the lock, as a task failing inside it would.
  try {
    auto guard = fake->state().workflows.lock();
    throw std::runtime_error("fails inside");
  } catch (...) {
  }
  EXPECT_EQ(port->input_folders().error(), "poisoned lock: another task failed inside");
  port.reset();
  EXPECT_TRUE(testsupport::wait_until_released(fake));
}

}  // namespace
