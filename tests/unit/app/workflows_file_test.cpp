/*
 * Tests saving the workflow list to workflows.json in a temporary home's config folder and loading
 * it back. Each test builds workflows from config(), writes them with persist_workflows, then
 * checks the raw text, loads them with load_workflows, or reads the log file that the fixture
 * opens. The stored text carries each config's own active flag, not the running status flag.
 * Loading gives fresh status and an empty activity list. A file that cannot be read loads as no
 * workflows, and the next write keeps it once as workflows.json.unreadable and logs one error
 * line.
 */
#include "app/workflows_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "model/workflow_json.hpp"
#include "platform/folders.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;
using model::Workflow;
using model::WorkflowConfig;
using testsupport::read_file;
using testsupport::TempHome;
using testsupport::write_file;

namespace {

// The name and input folder come from the id, so each entry is told apart. The other fields are
// fixed to match the exact layout expected in LayoutByteForByte.
WorkflowConfig config(std::string id, bool active, std::int32_t channel = 3) {
  WorkflowConfig c;
  c.id = std::move(id);
  c.name = "Name " + c.id;
  c.channel_name = "chan";
  c.channel_id = channel;
  c.folder_in = "/in/" + c.id;
  c.folder_out = "/out";
  c.folder_originals = "/orig";
  c.folder_error = "/err";
  c.keep_originals = true;
  c.auto_clean_days = 7;
  c.active = active;
  return c;
}

class WorkflowsFile : public ::testing::Test {
 protected:
  // Logging is opened in the app log folder under the temporary home before each test, so log_text
  // sees only what that test logged.
  WorkflowsFile() { util::init_logging_in(*platform::app_log_folder()); }
  fs::path file() const { return home.config_dir() / "workflows.json"; }
  std::string log_text() const { return read_file(util::log_file_path()); }
  TempHome home;
};

// The path is checked without writing anything. Loading with no file gives nothing and must not
// create the config folder.
TEST_F(WorkflowsFile, PathBesideConfigJson) {
  EXPECT_EQ(app::workflows_file_path(), file());
  EXPECT_TRUE(app::load_workflows().empty());
  EXPECT_FALSE(fs::exists(home.config_dir()));
}

TEST_F(WorkflowsFile, LayoutByteForByte) {
  app::persist_workflows({});
  EXPECT_EQ(read_file(file()), "[]");
  std::vector<Workflow> list;
  list.emplace_back(config("a", true, -12));
  list.emplace_back(config("b", false));
  list[1].status.active = true;  // the running flag is not what is stored
  app::persist_workflows(list);
  EXPECT_EQ(read_file(file()),
            "[\n"
            "  {\n"
            "    \"id\": \"a\",\n"
            "    \"name\": \"Name a\",\n"
            "    \"channelName\": \"chan\",\n"
            "    \"channelId\": -12,\n"
            "    \"folderIn\": \"/in/a\",\n"
            "    \"folderOut\": \"/out\",\n"
            "    \"folderOriginals\": \"/orig\",\n"
            "    \"folderError\": \"/err\",\n"
            "    \"keepOriginals\": true,\n"
            "    \"autoCleanDays\": 7,\n"
            "    \"active\": true,\n"
            "    \"recursive\": false\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"b\",\n"
            "    \"name\": \"Name b\",\n"
            "    \"channelName\": \"chan\",\n"
            "    \"channelId\": 3,\n"
            "    \"folderIn\": \"/in/b\",\n"
            "    \"folderOut\": \"/out\",\n"
            "    \"folderOriginals\": \"/orig\",\n"
            "    \"folderError\": \"/err\",\n"
            "    \"keepOriginals\": true,\n"
            "    \"autoCleanDays\": 7,\n"
            "    \"active\": false,\n"
            "    \"recursive\": false\n"
            "  }\n"
            "]");
  EXPECT_EQ(fs::directory_iterator(home.config_dir())->path().filename(), "workflows.json");
}

TEST_F(WorkflowsFile, LoadBuildsFreshWorkflowsInFileOrder) {
  std::vector<Workflow> list;
  list.emplace_back(config("a", false, -5));
  list.emplace_back(config("b", true));
  app::persist_workflows(list);
  // an extra key and a missing recursive read normally
  std::string text = read_file(file());
  // The 23 characters replaced are exactly `"recursive": false\n  },`. Only the first entry ends
  // with "},", so only entry "a" loses recursive and gains a key the reader does not know.
  text.replace(text.find("\"recursive\": false\n  },"), 23, "\"hasMasking\": true\n  },");
  write_file(file(), text);

  auto loaded = app::load_workflows();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].config.id, "a");
  EXPECT_EQ(loaded[0].config.channel_id, -5);
  EXPECT_FALSE(loaded[0].config.recursive);
  // status.active is taken from the stored config.active: false for "a", true for "b".
  EXPECT_FALSE(loaded[0].status.active);
  EXPECT_TRUE(loaded[1].status.active);
  for (const auto& w : loaded) {
    EXPECT_TRUE(w.activity.empty());
    EXPECT_EQ(w.status.processed_today, 0u);
    EXPECT_EQ(w.status.errors_today, 0u);
    EXPECT_FALSE(w.status.last_activity);
    EXPECT_FALSE(w.watch);
  }
  // Writing the loaded list again drops the unknown key. The empty log shows that neither the
  // extra key nor the missing one was logged.
  app::persist_workflows(loaded);
  EXPECT_EQ(read_file(file()).find("hasMasking"), std::string::npos);
  EXPECT_EQ(log_text(), "");
}

TEST_F(WorkflowsFile, KeepsPermissionBitsAndLeavesNoTempFile) {
  app::persist_workflows({});
  ::chmod(file().c_str(), 0600);
  std::vector<Workflow> list;
  list.emplace_back(config("a", true));
  // The rewrite must keep the 0600 mode set on the earlier file. The count of one entry shows no
  // temporary file is left beside it.
  app::persist_workflows(list);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.config_dir()), fs::directory_iterator()), 1);
}

TEST_F(WorkflowsFile, StaleTemporaryNamesArePassedOverAndAFailedWriteIsAnswered) {
  // left behind by killed earlier runs that had this process id
  fs::create_directories(home.config_dir());
  // Temporary names for n from 0 to 999 are all taken before the write. The write below must still
  // succeed and store a file that loads.
  for (int n = 0; n < 1000; ++n) {
    write_file(home.config_dir() /
                   (".tavrelund-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".part"),
               "stale");
  }
  std::vector<Workflow> list;
  list.emplace_back(config("a", true));
  ASSERT_TRUE(app::persist_workflows(list));
  EXPECT_EQ(app::load_workflows().size(), 1u);

  fs::remove(file());
  // With a folder at the file's path, persist_workflows returns the operating system's error text
  // as its unexpected value.
  fs::create_directories(file());  // a folder in the file's way
  EXPECT_EQ(app::persist_workflows(list),
            std::unexpected(std::string("Is a directory (os error 21)")));
}

TEST_F(WorkflowsFile, UnreadableFileGivesNoWorkflowsAndIsKeptOnceBeforeTheFirstWrite) {
  std::vector<Workflow> two;
  two.emplace_back(config("a", true));
  two.emplace_back(config("b", true));
  app::persist_workflows(two);
  std::string good = read_file(file());
  // Four bad contents are tried: the first half of the text, the first entry with keys from
  // autoCleanDays up to active cut out, an object instead of an array, and two arrays in a row.
  std::string cut = good.substr(0, good.size() / 2);
  for (const std::string& bad :
       {cut, good.substr(0, good.find("\"autoCleanDays\"")) + good.substr(good.find("\"active\"")),
        std::string("{}"), std::string("[] []")}) {
    write_file(file(), bad);
    EXPECT_TRUE(app::load_workflows().empty());
    EXPECT_EQ(log_text(), "") << "reading logs nothing";

    std::vector<Workflow> one;
    one.emplace_back(config("new", true));
    app::persist_workflows(one);
    EXPECT_EQ(read_file(file()), app::workflows_file_text(one));
    EXPECT_EQ(read_file(home.config_dir() / "workflows.json.unreadable"), bad);
    // Once workflows.json.unreadable exists, a later write leaves it as it is, even though the
    // current file is readable.
    app::persist_workflows({});  // later writes keep nothing more
    EXPECT_EQ(read_file(home.config_dir() / "workflows.json.unreadable"), bad);
    std::string log = log_text();
    EXPECT_NE(log.find("[app_lib][ERROR] Kept unreadable workflows file as " +
                       (home.config_dir() / "workflows.json.unreadable").string() + " ("),
              std::string::npos)
        << log;
    // One newline means one logged line per round.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    // The log is emptied and reopened so the next round's line count starts from zero.
    fs::resize_file(util::log_file_path(), 0);
    util::init_logging_in(*platform::app_log_folder());
  }
}

TEST_F(WorkflowsFile, UnreadableBecauseNotAFile) {
  // A folder at the file's path counts as unreadable. It is kept whole under the .unreadable name,
  // with its contents.
  fs::create_directories(file() / "inner");
  EXPECT_TRUE(app::load_workflows().empty());
  std::vector<Workflow> one;
  one.emplace_back(config("x", false));
  app::persist_workflows(one);
  EXPECT_EQ(read_file(file()), app::workflows_file_text(one));
  EXPECT_TRUE(fs::is_directory(home.config_dir() / "workflows.json.unreadable" / "inner"));
}

// Flipping config.active and saving again must show up as the flipped status.active after loading.
TEST_F(WorkflowsFile, ToggledStoredFlagReadsBack) {
  std::vector<Workflow> list;
  list.emplace_back(config("a", true));
  list.emplace_back(config("b", false));
  app::persist_workflows(list);
  list[0].config.active = false;
  list[1].config.active = true;
  app::persist_workflows(list);
  auto loaded = app::load_workflows();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_FALSE(loaded[0].status.active);
  EXPECT_TRUE(loaded[1].status.active);
}

}  // namespace
