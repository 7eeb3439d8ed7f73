// Dropping files and folders onto a workflow copies them into its input folder.

#include <gtest/gtest.h>

#include "platform/file_identity.hpp"
#include "watcher/drop_files.hpp"
#include "watcher_fixture.hpp"

namespace fs = std::filesystem;
using namespace watchertest;
using testsupport::read_file;
using testsupport::write_file;

namespace {

class DropFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(in); }

  void make(bool recursive) { this->recursive = recursive; }

  std::uint32_t drop(std::vector<std::string> paths) {
    return watcher::copy_dropped(in, recursive, paths, [] { return false; });
  }

  LogCapture log;
  testsupport::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path src = dir.path() / "dropped";
  bool recursive = false;
};

TEST_F(DropFilesTest, CopiesFilesReplacingSameNamesAndCountsOnlySuccesses) {
  write_file(src / "a.jpg", "new a");
  write_file(src / ".hidden.jpg", "hidden");
  write_file(src / "blocked.jpg", "x");
  write_file(in / "a.jpg", "old a");
  // An upload of the old a.jpg under way keeps reading its own version, and the run then finds a
  // different file at the path, which it leaves to be processed anew.
  testsupport::TempDir held;
  fs::create_hard_link(in / "a.jpg", held.path() / "a.jpg");
  auto before = platform::file_identity(in / "a.jpg");
  fs::create_directories(in / "blocked.jpg");  // a folder in the way of this copy
  auto count = drop({(src / "a.jpg").string(), (src / "blocked.jpg").string(),
                     (src / ".hidden.jpg").string(), (src / "missing.jpg").string()});
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(read_file(in / "a.jpg"), "new a");
  EXPECT_EQ(read_file(held.path() / "a.jpg"), "old a");
  EXPECT_NE(platform::file_identity(in / "a.jpg"), before);
  EXPECT_EQ(read_file(in / ".hidden.jpg"), "hidden");
  EXPECT_TRUE(log.has(spdlog::level::info,
                      "Copied dropped file to IN: \"" + (in / "a.jpg").string() + "\""));
  EXPECT_TRUE(
      log.contains("Failed to copy dropped file \"" + (src / "blocked.jpg").string() + "\": "));
  EXPECT_FALSE(log.contains("missing.jpg"));
}

TEST_F(DropFilesTest, AFolderNeedsARecursiveWorkflow) {
  write_file(src / "a.jpg", "x");
  EXPECT_EQ(drop({src.string()}), 0u);
  EXPECT_TRUE(log.has(
      spdlog::level::warn,
      "Dropped folder \"" + src.string() + "\" ignored (workflow is not set to watch subfolders)"));
  EXPECT_FALSE(fs::exists(in / "dropped"));
}

TEST_F(DropFilesTest, AFolderIsCopiedWithItsTreeButNotItsDotEntries) {
  make(true);
  write_file(src / "a.jpg", "a");
  write_file(src / "sub" / "b.jpg", "b");
  write_file(src / "sub" / "deeper" / "c.jpg", "c");
  write_file(src / ".git" / "config", "x");
  write_file(src / "sub" / ".DS_Store", "x");
  fs::create_directories(dir.path() / ".dotted");
  write_file(dir.path() / ".dotted" / "d.jpg", "d");
  EXPECT_EQ(drop({src.string(), (dir.path() / ".dotted").string()}), 4u);
  EXPECT_EQ(read_file(in / "dropped" / "sub" / "deeper" / "c.jpg"), "c");
  EXPECT_EQ(read_file(in / ".dotted" / "d.jpg"), "d");  // the dropped folder keeps its own name
  EXPECT_FALSE(fs::exists(in / "dropped" / ".git"));
  EXPECT_FALSE(fs::exists(in / "dropped" / "sub" / ".DS_Store"));
  EXPECT_TRUE(log.has(spdlog::level::info, "Copied dropped folder \"" + src.string() + "\" → \"" +
                                               (in / "dropped").string() + "\""));
}

// Names that differ only in bytes that are not UTF-8, dropped alone or inside dropped folders:
// each lands under its own name, none replaces another.
TEST_F(DropFilesTest, NamesThatAreNotUtf8KeepTheirOwnBytes) {
  make(true);
  write_file(src / "caf\xE9.jpg", "e9");
  write_file(src / "caf\xE8.jpg", "e8");
  write_file(src / "d\xE9" / "x\xE9.jpg", "d9x9");
  write_file(src / "d\xE9" / "x\xE8.jpg", "d9x8");
  write_file(src / "d\xE8" / "x\xE9.jpg", "d8x9");
  EXPECT_EQ(drop({(src / "caf\xE9.jpg").string(), (src / "caf\xE8.jpg").string(),
                  (src / "d\xE9").string(), (src / "d\xE8").string()}),
            5u);
  EXPECT_EQ(read_file(in / "caf\xE9.jpg"), "e9");
  EXPECT_EQ(read_file(in / "caf\xE8.jpg"), "e8");
  EXPECT_EQ(read_file(in / "d\xE9" / "x\xE9.jpg"), "d9x9");
  EXPECT_EQ(read_file(in / "d\xE9" / "x\xE8.jpg"), "d9x8");
  EXPECT_EQ(read_file(in / "d\xE8" / "x\xE9.jpg"), "d8x9");
  EXPECT_TRUE(log.has(spdlog::level::info,
                      "Copied dropped file to IN: \"" + (in / "caf").string() + "\\xE9.jpg\""));
}

TEST_F(DropFilesTest, FoldersThatWouldNeverEndAreRefused) {
  make(true);
  write_file(src / "a.jpg", "a");
  fs::create_directory_symlink(src, src / "loop");
  fs::create_directory_symlink(in, src / "into-input");
  // the workflow's own parent folder holds the input folder; "/" has no name of its own
  auto count = drop({dir.path().string(), "/", src.string()});
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(log.has(spdlog::level::warn, "Dropped folder \"" + dir.path().string() +
                                               "\" refused: it holds the input folder"));
  EXPECT_TRUE(
      log.has(spdlog::level::warn, "Dropped folder \"/\" refused: it has no name of its own"));
  EXPECT_TRUE(log.contains("Not following \"" + (src / "loop").string()));
  EXPECT_TRUE(log.contains("Not following \"" + (src / "into-input").string()));
  EXPECT_EQ(read_file(in / "dropped" / "a.jpg"), "a");
  EXPECT_FALSE(fs::exists(in / "dropped" / "loop"));
}

}  // namespace
