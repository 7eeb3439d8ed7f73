/*
 * Tests the JSON form of WorkflowConfig, of a workflow's status and of its activity list, and how
 * add_activity keeps counts and history. A config is read from an object with twelve keys or from
 * an array. Any key but recursive is required, and unknown keys are dropped. Failures come back as
 * exact messages; text input adds the line and column. The writers put keys in a fixed order, and
 * compact gives one-line text that is compared with literals.
 */
#include "model/workflow_json.hpp"

#include <gtest/gtest.h>

#include "util/json_write.hpp"

namespace {

using model::ActivityEntry;
using model::Workflow;
using model::WorkflowConfig;
using util::json::compact;
using util::json::read;
using util::json::read_text;

// Every key is present, in the order config_json writes them, so a round trip gives back the same
// text.
const char* kFull =
    R"({"id":"w1","name":"Shop","channelName":"cut","channelId":-7,"folderIn":"/in",)"
    R"("folderOut":"/out","folderOriginals":"/orig","folderError":"/err","keepOriginals":true,)"
    R"("autoCleanDays":30,"active":false,"recursive":true})";

TEST(WorkflowConfigJson, ReadsAndWritesTwelveKeysInOrder) {
  auto c = read_text<WorkflowConfig>(kFull);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->channel_id, -7);
  EXPECT_EQ(c->auto_clean_days, 30u);
  EXPECT_TRUE(c->keep_originals);
  EXPECT_TRUE(c->recursive);
  EXPECT_EQ(compact(model::config_json(*c)), kFull);
}

TEST(WorkflowConfigJson, RecursiveMayBeLeftOutAndExtraKeysAreDropped) {
  auto args = util::json::parse(
      R"({"config":{"id":"w","name":"n","channelName":"c","channelId":1,"folderIn":"i",)"
      R"("folderOut":"o","folderOriginals":"g","folderError":"e","keepOriginals":false,)"
      R"("autoCleanDays":0,"active":true,"hasMasking":true}})");
  ASSERT_TRUE(args);
  auto c = read<WorkflowConfig>(*args->find("config"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->recursive);
  EXPECT_EQ(compact(model::config_json(*c)),
            R"({"id":"w","name":"n","channelName":"c","channelId":1,"folderIn":"i",)"
            R"("folderOut":"o","folderOriginals":"g","folderError":"e","keepOriginals":false,)"
            R"("autoCleanDays":0,"active":true,"recursive":false})");
}

TEST(WorkflowConfigJson, Failures) {
  // Builds a Value from ordered JSON with one key taken out. The error names the first required
  // field that is missing.
  auto without = [](const std::string& key) {
    auto j = nlohmann::ordered_json::parse(kFull);
    j.erase(key);
    return *util::json::Value::from_nlohmann(j);
  };
  EXPECT_EQ(read<WorkflowConfig>(without("autoCleanDays")).error(),
            "missing field `autoCleanDays`");
  EXPECT_EQ(read<WorkflowConfig>(without("id")).error(), "missing field `id`");

  auto with = [](const std::string& key, const nlohmann::json& v) {
    auto j = nlohmann::ordered_json::parse(kFull);
    j[key] = v;
    return *util::json::Value::from_nlohmann(j);
  };
  // autoCleanDays is read as u32, so -1 fails. channelId is read as i32, so 2147483648, one past
  // its maximum, fails.
  EXPECT_EQ(read<WorkflowConfig>(with("autoCleanDays", -1)).error(),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read<WorkflowConfig>(with("channelId", 2147483648LL)).error(),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(read<WorkflowConfig>(with("recursive", nullptr)).error(),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(read<WorkflowConfig>(with("name", nullptr)).error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(read<WorkflowConfig>(with("keepOriginals", "yes")).error(),
            "invalid type: string \"yes\", expected a boolean");

  std::string dup = std::string(kFull);
  // Inserting after the opening brace puts a second "name" before "id". The later "name" ends at
  // column 28 (1 for the brace, 11 for the inserted pair, 10 for the id pair, 6 for the key), and
  // that is where the error points.
  dup.insert(1, R"("name":"x",)");
  EXPECT_EQ(read_text<WorkflowConfig>(dup).error(), "duplicate field `name` at line 1 column 28");
  // Column 4 is the last character of null.
  EXPECT_EQ(read_text<WorkflowConfig>("null").error(),
            "invalid type: null, expected struct WorkflowConfig at line 1 column 4");
}

TEST(WorkflowConfigJson, ArrayForm) {
  // In array form eleven elements leave recursive false, and twelve set it. Ten fail at the
  // closing bracket, column 39, and thirteen fail too, even though the message speaks of 12
  // elements.
  const char* eleven = R"(["w","n","c",-1,"i","o","g","e",true,5,true])";
  auto c = read_text<WorkflowConfig>(eleven);
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->recursive);
  EXPECT_EQ(c->channel_id, -1);
  EXPECT_TRUE(read_text<WorkflowConfig>(R"(["w","n","c",-1,"i","o","g","e",true,5,true,true])"));
  EXPECT_EQ(
      read_text<WorkflowConfig>(R"(["w","n","c",-1,"i","o","g","e",true,5])").error(),
      "invalid length 10, expected struct WorkflowConfig with 12 elements at line 1 column 39");
  EXPECT_FALSE(read_text<WorkflowConfig>(R"(["w","n","c",-1,"i","o","g","e",true,5,true,true,1])"));
}

TEST(WorkflowStatusJson, NullBeforeTheFirstEntry) {
  WorkflowConfig c;
  c.active = true;
  Workflow w(c);
  // lastActivity stays null until an entry is added. A failed entry raises errorsToday, not
  // processedToday, and sets lastActivity, written with milliseconds.
  EXPECT_EQ(compact(model::status_json(w.status)),
            R"({"active":true,"processedToday":0,"errorsToday":0,"lastActivity":null})");
  using namespace std::chrono;
  util::UtcTime t = sys_days{2025y / March / 4} + 9h + 15min + 2s + 250ms;
  w.add_activity(ActivityEntry{t, "a.jpg", false, "Upload failed", 10, std::nullopt});
  EXPECT_EQ(compact(model::status_json(w.status)),
            R"({"active":true,"processedToday":0,"errorsToday":1,)"
            R"("lastActivity":"2025-03-04T09:15:02.250Z"})");
}

TEST(ActivityJson, ListNewestFirstWithSixKeys) {
  using namespace std::chrono;
  util::UtcTime t = sys_days{2025y / March / 4} + 9h + 15min + 2s;
  Workflow w(WorkflowConfig{});
  w.add_activity(ActivityEntry{t, "a.jpg", true, "Processed", 10, 20});
  w.add_activity(ActivityEntry{t + 123456us, "b \"x\".jpg", false, "Bad", 5, std::nullopt});
  // Entries are listed newest first. Quotes in names are escaped, a missing output size is written
  // as null, and a whole-second time has no fraction.
  EXPECT_EQ(compact(model::activity_list_json(w.activity)),
            R"([{"timestamp":"2025-03-04T09:15:02.123456Z","filename":"b \"x\".jpg",)"
            R"("success":false,"message":"Bad","sizeIn":5,"sizeOut":null},)"
            R"({"timestamp":"2025-03-04T09:15:02Z","filename":"a.jpg","success":true,)"
            R"("message":"Processed","sizeIn":10,"sizeOut":20}])");
  EXPECT_EQ(compact(model::activity_list_json({})), "[]");
}

// After 101 entries only the newest 100 are kept, and the first is dropped. Only successes count
// as processed: 100 of them, and the one failure counts as an error.
TEST(AddActivity, KeepsTheNewestHundred) {
  Workflow w(WorkflowConfig{});
  for (int i = 0; i < 100; ++i) {
    w.add_activity(ActivityEntry{util::UtcTime{}, std::to_string(i), true, "", 1, 1});
  }
  w.add_activity(ActivityEntry{util::UtcTime{}, "new", false, "", 1, std::nullopt});
  ASSERT_EQ(w.activity.size(), 100u);
  EXPECT_EQ(w.activity.front().filename, "new");
  EXPECT_EQ(w.activity.back().filename, "1");  // "0", the oldest, is gone
  EXPECT_EQ(w.status.processed_today, 100u);
  EXPECT_EQ(w.status.errors_today, 1u);
  // One more success past the u32 maximum wraps the count to 0.
  w.status.processed_today = UINT32_MAX;
  w.add_activity(ActivityEntry{util::UtcTime{}, "wrap", true, "", 1, 1});
  EXPECT_EQ(w.status.processed_today, 0u);
}

}  // namespace
