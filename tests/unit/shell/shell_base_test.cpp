// The shell base's page-message router without a window: a backend that records the scripts it
// would run in the web view.

#include "shell/shell_base.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "shell/builder.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace {

// Runs the work on the calling thread before returning, so whatever a message leads to is already
// in `scripts` when handle_page_message returns.
void run_now(std::function<void()> work) { work(); }

// Stands in for a windowed backend: it opens nothing, records each script it would run, answers
// every confirm with false and every folder pick with "/picked".
class RecordingShell : public shell::ShellBase {
 public:
  using ShellBase::ShellBase;

  std::vector<std::string> scripts;
  // Their addresses serve as page views; only main_view is reported as the shell's view, so
  // &other_view plays a view that is not ours.
  int main_view = 0, other_view = 0;
  // Setting it false makes the main view seem to show something other than the embedded page, and
  // calls from it are then refused.
  bool embedded_page = true;

 protected:
  // Calls when_ready at once, so run() in SetUp returns with the shell ready.
  void run_loop_impl(std::function<void()> when_ready) override { when_ready(); }
  void create_window_impl(const shell::WindowConfig&) override {}
  shell::PageView view_impl() const override { return const_cast<int*>(&main_view); }
  bool shows_page_impl(shell::PageView) const override { return embedded_page; }
  void evaluate_script_impl(shell::PageView, const std::string& script) override {
    scripts.push_back(script);
  }
  void focus_window_impl() override {}
  void confirm_impl(const shell::ConfirmRequest&, shell::ConfirmAnswer answer) override {
    answer(false);
  }
  void pick_folder_impl(const nlohmann::json&, std::function<void(nlohmann::json)> done) override {
    done("/picked");
  }
};

// Grants cover window `main` on the embedded page; log.log has no entry and is refused by the
// grant. window.close has an entry yet is still refused as unavailable.
const shell::GrantEntry kGrant[] = {{"event", "listen", "main", true},
                                    {"app", "version", "main", true},
                                    {"dialog", "open", "main", true},
                                    {"window", "close", "main", true}};

class ShellBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::init_logging_in(dir_.path());
    // The program's real configuration, which is why `plugin:app|version` is answered with
    // "1.0.3".
    auto text = testsupport::read_file(std::string(TAVRELUND_TEST_DATA) + "/../config/app.json");
    auto context = shell::build_app_context(text);
    ASSERT_TRUE(context) << context.error();
    shell::Builder builder;
    // Takes only the command "known" and echoes its JSON payload; returning false for any other
    // name lets "unknown" end as not found.
    builder.dialog().invoke_handler([this](shell::AppHandlePtr, shell::CommandCall call) {
      if (call.name != "known") return false;
      call.responder->resolve({{"echo", std::get<nlohmann::json>(call.payload)}});
      return true;
    });
    shell::Backend backend{run_now, [] { return std::optional<std::string>(); },
                           [](shell::AppContext c, shell::AssetTable a, shell::PermissionGrant g) {
                             // Building a RecordingShell here is what makes the
                             // static_pointer_cast below sound.
                             return std::make_shared<RecordingShell>(std::move(c), a, g, run_now);
                           }};
    auto built = builder.build(std::move(*context),
                               shell::AssetTable(std::span<const shell::EmbeddedAsset>()),
                               shell::PermissionGrant(kGrant), backend);
    ASSERT_TRUE(built) << built.error();
    shell_ = std::static_pointer_cast<RecordingShell>(*built);
    shell_->run(nullptr);
  }

  // The one script the message led to.
  std::string answer_to(const std::string& message) {
    // Cleared so answer_to sees only this message's scripts and can expect exactly one.
    shell_->scripts.clear();
    // A null view is answered as the shell's own view, as every answer_to result shows.
    shell_->handle_page_message(nullptr, message);
    EXPECT_EQ(shell_->scripts.size(), 1u);
    return shell_->scripts.empty() ? "" : shell_->scripts.front();
  }

  // For example settled(1, true, R"("1.0.3")") gives `window.__TAVRELUND_IPC__ &&
  // window.__TAVRELUND_IPC__.settle(1, true, "1.0.3");`; value must already be JSON text.
  static std::string settled(int id, bool ok, const std::string& value) {
    return "window.__TAVRELUND_IPC__ && window.__TAVRELUND_IPC__.settle(" + std::to_string(id) +
           ", " + (ok ? "true" : "false") + ", " + value + ");";
  }

  testsupport::TempDir dir_;
  std::shared_ptr<RecordingShell> shell_;
};

TEST_F(ShellBaseTest, EachMessageIsAnsweredByItsId) {
  EXPECT_EQ(answer_to(R"({"id":1,"cmd":"plugin:app|version"})"), settled(1, true, R"("1.0.3")"));
  // The é arrives escaped in the message and leaves escaped in the echoed script.
  EXPECT_EQ(answer_to(R"({"id":2,"cmd":"known","args":{"a":"\u00e9"}})"),
            settled(2, true, R"({"echo":{"a":"\u00e9"}})"));
  EXPECT_EQ(answer_to(R"({"id":3,"cmd":"unknown"})"),
            settled(3, false, R"("Command unknown not found")"));
  EXPECT_EQ(answer_to(R"({"id":4,"cmd":7})"),
            settled(4, false, R"("command name must be a text")"));
  EXPECT_EQ(answer_to(R"({"id":5,"cmd":"plugin:log|log"})"),
            settled(5, false,
                    R"("log.log not allowed: the permission grant of window `main` does not )"
                    R"(include it")"));
  EXPECT_EQ(answer_to(R"({"id":6,"cmd":"plugin:window|close"})"),
            settled(6, false, R"("window.close is not available in this program")"));
  EXPECT_EQ(answer_to(R"({"id":7,"cmd":"plugin:dialog|open","args":{"options":{}}})"),
            settled(7, true, R"("/picked")"));

  // Without an id nothing can be answered.
  shell_->scripts.clear();
  shell_->handle_page_message(nullptr, R"({"cmd":"known"})");
  shell_->handle_page_message(nullptr, "not json");
  EXPECT_TRUE(shell_->scripts.empty());
}

TEST_F(ShellBaseTest, CallsFromAnotherViewOrPageAreRefused) {
  const auto refusal =
      settled(1, false, R"("calls are accepted only from the embedded page in window `main`")");
  shell_->scripts.clear();
  // Not even a refusal is sent, since it would run in the shell's own view rather than the
  // caller's.
  shell_->handle_page_message(&shell_->other_view, R"({"id":1,"cmd":"known"})");
  EXPECT_TRUE(shell_->scripts.empty());  // no answer reaches a view that is not ours
  shell_->embedded_page = false;
  EXPECT_EQ(answer_to(R"({"id":1,"cmd":"known"})"), refusal);
}

TEST_F(ShellBaseTest, EventsReachListenersAndAreHeldUntilThePageListens) {
  std::vector<std::string> heard;
  shell_->listen("pairing-success", [&](const std::string& text) { heard.push_back(text); });
  shell_->scripts.clear();
  // The native listener is called with the event as compact JSON text, keeping é as UTF-8. No
  // script runs because the page has no listener yet.
  shell_->emit("pairing-success", {{"serverUrl", "https://a"}, {"name", "\u00e9"}});
  EXPECT_EQ(heard, std::vector<std::string>{"{\"serverUrl\":\"https://a\",\"name\":\"\u00e9\"}"});
  EXPECT_TRUE(shell_->scripts.empty());

  shell_->handle_page_message(
      nullptr, R"({"id":9,"cmd":"plugin:event|listen","args":{"event":"pairing-success"}})");
  ASSERT_EQ(shell_->scripts.size(), 2u);
  EXPECT_EQ(shell_->scripts[0], settled(9, true, "null"));
  EXPECT_EQ(shell_->scripts[1],
            "window.__TAVRELUND_IPC__ && window.__TAVRELUND_IPC__.event(\"pairing-success\", "
            "{\"serverUrl\":\"https://a\",\"name\":\"\\u00e9\"});");
}

}  // namespace
