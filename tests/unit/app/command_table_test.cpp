/*
 * Tests the command table through a FakeApp: which names it dispatches, what text argument
 * failures produce, and how each result type is written as JSON. The call helper sends one command
 * with a RecordingResponder, blocks until the first answer or the event time limit, and flattens
 * the outcome into an Answer. Every test gets a fresh app inside a temporary home. TearDown then
 * waits until the app is released, because a task command may still hold it after answering.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/command_table.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "unit/app/call_recorder.hpp"

namespace {

using testsupport::RecordingResponder;

// Flattened outcome of one call. handled is false when dispatch_command refuses the name. ok and
// text then carry the responder's first answer: text is compact JSON on success or the error
// message on failure.
struct Answer {
  bool handled;
  bool ok;
  std::string text;
};

// The payload defaults to an empty JSON object, the form a command without arguments receives. An
// undispatched name returns {false, false, ""} without waiting. A silent command returns "<no
// answer>" after the wait limit, so a hung command fails the comparison instead of blocking the
// test.
Answer call(const std::shared_ptr<testsupport::FakeApp>& app, const std::string& name,
            shell::CommandPayload payload = nlohmann::json::object()) {
  auto responder = std::make_shared<RecordingResponder>();
  // The responder is held by shared_ptr, so it stays alive for a task command that answers after
  // dispatch_command has returned.
  bool handled = app::dispatch_command(app->core(), app, {name, std::move(payload), responder});
  if (!handled) return {false, false, ""};
  auto answer = responder->wait();
  if (!answer) return {true, false, "<no answer>"};
  return {true, answer->first, answer->second};
}

class CommandTable : public ::testing::Test {
 protected:
  // A task command's coroutine may still hold the app after its answer.
  void TearDown() override { EXPECT_TRUE(testsupport::wait_until_released(app)); }

  testsupport::TempHome home;
  // Shared so that command coroutines can keep their own reference; TearDown checks that those
  // references are dropped.
  std::shared_ptr<testsupport::FakeApp> app = std::make_shared<testsupport::FakeApp>();
};

// The comparison is order-sensitive. command_names must yield exactly these seventeen names in
// this order, so adding, removing or reordering a command means changing this list.
TEST_F(CommandTable, KnowsExactlyTheSeventeenCommands) {
  auto names = app::command_names();
  std::vector<std::string> got(names.begin(), names.end());
  std::vector<std::string> want = {"get_config",
                                   "save_config",
                                   "is_connected",
                                   "get_workflows",
                                   "create_workflow",
                                   "delete_workflow",
                                   "toggle_workflow",
                                   "get_workflow_status",
                                   "get_workflow_activity",
                                   "get_default_base_path",
                                   "open_folder",
                                   "open_url",
                                   "check_for_updates",
                                   "install_update",
                                   "connect_to_server",
                                   "fetch_channels",
                                   "drop_files"};
  EXPECT_EQ(got, want);
}

TEST_F(CommandTable, NamesMatchByteForByte) {
  // Each name differs from a real one by case, by a trailing space, by a missing suffix, by being
  // empty, or by a prefixed form. None may be dispatched, and the responder must receive no answer
  // at all, so the table produces no reply for an unknown name.
  for (const char* name : {"Get_config", "get_config ", "get_workflow", "", "plugin:app|version"}) {
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_FALSE(
        app::dispatch_command(app->core(), app, {name, nlohmann::json::object(), responder}))
        << name;
    EXPECT_EQ(responder->answers(), 0) << name;
  }
}

TEST_F(CommandTable, ArgumentFailureTexts) {
  struct Case {
    std::string command;
    shell::CommandPayload payload;
    std::string text;
  };
  // Every message follows "invalid args `key` for command `name`: reason". The key is the one the
  // command expected, even when the payload used another case ("ID") or arrived as bytes instead
  // of JSON.
  std::vector<Case> cases = {
      {"delete_workflow", nlohmann::json::object(),
       "invalid args `id` for command `delete_workflow`: command delete_workflow missing required "
       "key id"},
      {"toggle_workflow", nlohmann::json{{"ID", "x"}},
       "invalid args `id` for command `toggle_workflow`: command toggle_workflow missing required "
       "key id"},
      {"open_url", nlohmann::json{{"url", 5}},
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"get_workflow_status", std::vector<std::uint8_t>{1, 2, 3},
       "invalid args `id` for command `get_workflow_status`: command get_workflow_status expected "
       "a value for key id but the IPC call used a bytes payload"},
      // task commands read their arguments the same way
      {"drop_files", nlohmann::json{{"id", "w"}},
       "invalid args `paths` for command `drop_files`: command drop_files missing required key "
       "paths"},
      {"connect_to_server", nlohmann::json{{"serverUrl", "https://x"}, {"username", true}},
       "invalid args `username` for command `connect_to_server`: invalid type: boolean `true`, "
       "expected a string"},
  };
  // arguments nested deeper than any reader goes, for a command and for a task command
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Builds a hundred thousand nested arrays under the argument key. A plain command and a task
  // command must both reject it with the recursion-limit reason for that key.
  for (const auto& [command, key] :
       {std::pair{"save_config", "config"}, std::pair{"connect_to_server", "serverUrl"}}) {
    cases.push_back({command,
                     nlohmann::json::parse(R"({")" + std::string(key) + R"(":)" + deep + "}"),
                     "invalid args `" + std::string(key) + "` for command `" + command +
                         "`: recursion limit exceeded"});
  }
  // Payloads are moved into call, so the cases cannot be reused after this loop.
  for (auto& c : cases) {
    auto a = call(app, c.command, std::move(c.payload));
    EXPECT_TRUE(a.handled) << c.command;
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.text, c.text) << c.command;
  }
}

// The config carries every field except autoCleanDays.
TEST_F(CommandTable, CreateWorkflowWithoutAutoCleanDaysCreatesNothing) {
  auto in = home.home() / "in";
  nlohmann::json config = {{"id", "w1"},
                           {"name", "W"},
                           {"channelName", "c"},
                           {"channelId", 1},
                           {"folderIn", in},
                           {"folderOut", home.home() / "out"},
                           {"folderOriginals", home.home() / "orig"},
                           {"folderError", home.home() / "err"},
                           {"keepOriginals", false},
                           {"active", true}};
  auto a = call(app, "create_workflow", nlohmann::json{{"config", config}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text,
            "invalid args `config` for command `create_workflow`: missing field `autoCleanDays`");
  // Reading fails before anything is stored, so the input folder is never created.
  EXPECT_FALSE(std::filesystem::exists(in));
  // Compact JSON of the empty workflow list: the failed create left nothing behind.
  EXPECT_TRUE(call(app, "get_workflows").text == "[]");
}

TEST_F(CommandTable, ResultsAreWrittenByTheirTypesWriters) {
  auto config = nlohmann::json{{"id", "w1"},
                               {"name", "W"},
                               {"channelName", "c"},
                               {"channelId", 7},
                               {"folderIn", (home.home() / "in").string()},
                               {"folderOut", (home.home() / "out").string()},
                               {"folderOriginals", (home.home() / "orig").string()},
                               {"folderError", (home.home() / "err").string()},
                               {"keepOriginals", false},
                               {"autoCleanDays", 3},
                               {"active", false},
                               {"hasMasking", true}};
  // A valid config that has the unknown key hasMasking and no recursive field.
  auto created = call(app, "create_workflow", nlohmann::json{{"config", config}});
  ASSERT_TRUE(created.ok) << created.text;
  // Parsed as ordered_json so the writer's key order survives for the begin() check.
  auto stored = nlohmann::ordered_json::parse(created.text);
  EXPECT_FALSE(stored.contains("hasMasking"));  // unknown keys are dropped
  // recursive was absent from the input, so the stored workflow carries its default false.
  EXPECT_EQ(stored["recursive"], false);
  EXPECT_EQ(stored.begin().key(), "id");

  // An unknown id is a successful answer whose value is JSON null, not an error.
  auto status = call(app, "get_workflow_status", nlohmann::json{{"id", "nope"}});
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.text, "null");
  auto activity = call(app, "get_workflow_activity", nlohmann::json{{"id", "w1"}});
  EXPECT_EQ(activity.text, "[]");
  // Extra argument keys are ignored, and a successful deletion answers null.
  auto deleted = call(app, "delete_workflow", nlohmann::json{{"id", "w1"}, {"extra", 1}});
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.text, "null");
  EXPECT_EQ(call(app, "is_connected").text, "false");
  auto cfg = nlohmann::ordered_json::parse(call(app, "get_config").text);
  std::vector<std::string> keys;
  for (auto it = cfg.begin(); it != cfg.end(); ++it) keys.push_back(it.key());
  // The config result has only these four keys in this order; no token field reaches the page.
  EXPECT_EQ(keys, (std::vector<std::string>{"serverUrl", "apiBase", "username", "clientId"}));
}

TEST_F(CommandTable, TaskCommandsAnswerLaterFromTheRuntime) {
  // fetch_channels is dispatched and answered later. The fake app starts disconnected, so the
  // answer is the error text "Not connected".
  auto a = call(app, "fetch_channels");
  EXPECT_TRUE(a.handled);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Not connected");
}

}  // namespace
