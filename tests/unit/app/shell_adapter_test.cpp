// The entry points the program hands the shell read the core slot when they are called, and the
// listener the setup step leaves in the shell does not keep the core alive.

#include <gtest/gtest.h>

#include "app/shell_adapter.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "unit/app/call_recorder.hpp"

namespace {

// The shell's handle over the recording fake.
class FakeHandle : public shell::AppHandle {
 public:
  explicit FakeHandle(std::shared_ptr<testsupport::FakeApp> fake) : fake_(std::move(fake)) {}
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    fake_->emit(event, payload);
  }
  void listen(const std::string& event, std::function<void(const std::string&)> handler) override {
    fake_->listen(event, std::move(handler));
  }
  void focus_main_window() override { fake_->focus_main_window(); }
  void confirm(shell::ConfirmRequest request, shell::ConfirmAnswer answer) override {
    fake_->confirm(std::move(request), std::move(answer));
  }
  std::expected<std::vector<std::string>, std::string> launch_links() override {
    return fake_->launch_links();
  }
  std::string package_version() override { return fake_->package_version(); }
  void restart() override { fake_->restart(); }
  shell::Updater* updater() override { return fake_->updater(); }

 private:
  std::shared_ptr<testsupport::FakeApp> fake_;
};

const std::string kLink = "tavrelund://connect?server=http%3A%2F%2F127.0.0.1%3A1&pairingToken=t";

class ShellAdapter : public ::testing::Test {
 protected:
  // As the shell's loop ends: the listeners, which hold the handle, go.
  void TearDown() override { fake->end_event_loop(); }

  testsupport::TempHome home;
  std::shared_ptr<testsupport::FakeApp> fake = std::make_shared<testsupport::FakeApp>();
  shell::AppHandlePtr handle = std::make_shared<FakeHandle>(fake);
  app::CoreSlot slot = std::make_shared<app::AppCorePtr>();
};

TEST_F(ShellAdapter, AnEmptySlotStartsNothingAndAnswersNoCommand) {
  EXPECT_FALSE(app::setup_step(slot)(handle));
  fake->deliver("deep-link://new-url", nlohmann::json::array({kLink}).dump());

  auto responder = std::make_shared<testsupport::RecordingResponder>();
  // Not handled: the shell answers "Command get_config not found".
  EXPECT_FALSE(
      app::command_router(slot)(handle, {"get_config", nlohmann::json::object(), responder}));

  app::second_launch_handler(slot)(handle, {"/usr/bin/tavrelund-connect", kLink}, "/");
  EXPECT_EQ(fake->focus_requests(), 0);
  EXPECT_TRUE(fake->events().empty());
}

TEST_F(ShellAdapter, TheShellsListenerLetsTheCoreGo) {
  *slot = std::make_shared<app::AppCore>();
  EXPECT_TRUE(app::setup_step(slot)(handle));
  std::weak_ptr<app::AppCore> core = *slot;
  slot->reset();
  EXPECT_TRUE(core.expired());
  // A link after the core has ended is dropped.
  fake->deliver("deep-link://new-url", nlohmann::json::array({kLink}).dump());
  EXPECT_TRUE(fake->events().empty());
}

}  // namespace
