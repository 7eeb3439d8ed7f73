// Mirror folders, error notes, pruning and the metadata file test, on real folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "watcher/error_folder.hpp"
#include "watcher/path_text.hpp"
#include "watcher/size_text.hpp"
#include "watcher/subfolders.hpp"
#include "watcher_fixture.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;
using namespace watcher;

namespace {

// Each case gives a file path, the watched input folder and the expected subfolder text. A file
// directly in the folder, a path outside it, a relative path or a path with ".." all give "". A
// folder that only shares a prefix, as "/data/input" with "/data/in", gives "" too, because
// matching is by whole components. A trailing "/", "//" and "." are dropped, and the byte \xff,
// which is not UTF-8, becomes the UTF-8 replacement character.
TEST(RelativeSubdir, IsTheFolderNamesBetweenInputFolderAndFile) {
  struct Case {
    const char* path;
    const char* folder_in;
    const char* expected;
  } cases[] = {
      {"/data/in/x.jpg", "/data/in", ""},
      {"/data/in/a/b/x.jpg", "/data/in", "a/b"},
      {"/data/in/a/b/x.jpg", "/data/in/", "a/b"},
      {"/data/in//a/./b/x.jpg", "/data/in", "a/b"},
      {"/data/input/x/y.jpg", "/data/in", ""},  // whole components only
      {"/other/a/x.jpg", "/data/in", ""},
      {"/data/in/a/../b/x.jpg", "/data/in", ""},
      {"x.jpg", "/data/in", ""},
      {"/data/in/a\xff/x.jpg", "/data/in", "a\xEF\xBF\xBD"},
  };
  // Streaming the path into the failure names the case that broke, since the cases share one test.
  for (const auto& c : cases) {
    EXPECT_EQ(compute_relative_subdir(c.path, c.folder_in), c.expected) << c.path;
  }
}

// The relative subfolder is text with replacement characters, so it cannot rebuild names whose
// bytes are not UTF-8. mirror_subdir takes the same folders back from the path itself, dropping
// "//" and "." as the text form does, so the error mirror keeps the raw bytes \xff and \xfe.
TEST(MirrorSubdir, IsTheRelativeSubfolderAsThePathHasIt) {
  struct Case {
    const char* path;
    const char* relative_subdir;
    const char* expected;
  } cases[] = {
      {"/data/in/x.jpg", "", ""},
      {"/data/in/a\xff/b/x.jpg", "a\xEF\xBF\xBD/b", "a\xff/b"},
      {"/data/in//a/./b\xfe/x.jpg", "a/b\xEF\xBF\xBD", "a/b\xfe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mirror_subdir(c.path, c.relative_subdir), c.expected) << c.path;
  }
}

// Empty pieces from "//", or from a leading or trailing "/", are skipped. So "/a/" gives "/e/a"
// rather than a rooted "/a/", which a plain fs::path operator/ would give by replacing the base.
TEST(SubdirJoin, AppendsEveryNonEmptyPiece) {
  EXPECT_EQ(subdir_join("/e", ""), fs::path("/e"));
  EXPECT_EQ(subdir_join("/e", "a/b"), fs::path("/e/a/b"));
  EXPECT_EQ(subdir_join("/e", "a//b"), fs::path("/e/a/b"));
  EXPECT_EQ(subdir_join("/e", "/a/"), fs::path("/e/a"));
}

// Windows names match in any case, as Thumbs.DB, thumbs.db and DESKTOP.INI all count. Mac names
// such as .DS_Store match only as written, and "._" alone counts as the prefix of AppleDouble
// files.
TEST(OsCruft, KnowsTheMetadataNames) {
  for (const char* name :
       {"._photo.jpg", "._", ".DS_Store", ".Trashes", ".fseventsd", ".directory", ".Spotlight-V100",
        "Thumbs.DB", "thumbs.db", "EHTHUMBS.DB", "DESKTOP.INI", "DES\xE2\x84\xAATOP.INI"}) {
    EXPECT_TRUE(is_os_cruft(name)) << name;
  }
  // "_" and "." are not "._". ".ds_store" shows the Mac names are case-sensitive. A metadata name
  // with anything appended is an ordinary file, and the empty name is not metadata.
  for (const char* name : {"_", ".", "photo.jpg", ".ds_store", ".hidden.jpg", "Thumbs.db.jpg",
                           "desktop.ini.bak", ""}) {
    EXPECT_FALSE(is_os_cruft(name)) << name;
  }
}

// Units step by 1024 and keep one decimal. 1280 is 1.25 KB and shows 1.2, while 1835008 is 1.75 MB
// and shows 1.8, so halves go to the even digit. 1048575 bytes stay in KB as "1024.0 KB", because
// the unit is chosen from the exact byte count before rounding.
TEST(SizeText, UsesBinaryUnitsWithOneDigit) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},          {1023, "1023 B"},
               {1024, "1.0 KB"},    {1280, "1.2 KB"},
               {1536, "1.5 KB"},    {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {3 * 1048576 / 2 + 1048576 / 4, "1.8 MB"}};
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

// Fractional seconds appear only when present, with three, six or nine digits as the value needs:
// 250ms gives .250, 123456us gives .123456 and 7ns gives .000000007. A newline inside the message
// is kept as written.
TEST(ErrorNote, ShowsTheMessageAndTheUtcTime) {
  using namespace std::chrono;
  util::UtcTime base = sys_days{2025y / March / 4} + 9h + 15min + 2s;
  EXPECT_EQ(error_note("boom", base), "Error: boom\nTime: 2025-03-04 09:15:02 UTC\n");
  EXPECT_EQ(error_note("a\nb", base + 250ms), "Error: a\nb\nTime: 2025-03-04 09:15:02.250 UTC\n");
  EXPECT_EQ(error_note("m", base + 123456us), "Error: m\nTime: 2025-03-04 09:15:02.123456 UTC\n");
  EXPECT_EQ(error_note("m", base + 7ns), "Error: m\nTime: 2025-03-04 09:15:02.000000007 UTC\n");
}

// Trailing "/" and "." components are skipped to reach the name. The root, "./" and a final ".."
// have no name and give "". A byte that is not UTF-8 becomes the replacement character.
TEST(FileNameText, IsTheLastComponent) {
  EXPECT_EQ(file_name_text("/a/b.jpg"), "b.jpg");
  EXPECT_EQ(file_name_text("/a/b/"), "b");
  EXPECT_EQ(file_name_text("/"), "");
  EXPECT_EQ(file_name_text("/a/.."), "");
  EXPECT_EQ(file_name_text("/a/b\xff"), "b\xEF\xBF\xBD");
  EXPECT_EQ(file_name_text("a/./b/./."), "b");
  EXPECT_EQ(file_name_text("./"), "");
  // one pass over a long run of "/." (a server-given name can be any length)
  std::string dots = "a";
  // 16384 pairs make a 32769-byte path whose only real component is the first, "a". Every trailing
  // "." must be skipped to reach it.
  for (int i = 0; i < 16384; ++i) dots += "/.";
  EXPECT_EQ(file_name_text(dots), "a");
}

// Quotes and newlines are escaped inside the surrounding quotes. A byte that is not valid UTF-8 is
// written as uppercase \x hex, including each byte of the cut-off sequence \xE2\x82. The valid
// two-byte sequence after the "/" stays as its bytes.
TEST(DebugPath, QuotesEscapesAndShowsBytesThatAreNotText) {
  EXPECT_EQ(debug_path("/in/say \"hi\"\n.jpg"), R"("/in/say \"hi\"\n.jpg")");
  EXPECT_EQ(debug_path("/in/b\xff\xe2\x82/\xc3\xa9.jpg"), "\"/in/b\\xFF\\xE2\\x82/\xc3\xa9.jpg\"");
}

// Neither folder is created here: each test makes what it needs in its own fresh temporary folder.
// LogCapture collects the watcher's log lines for contains() and lines().
class FoldersTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path error = dir.path() / "error";
  watchertest::LogCapture log;
};

// Folders holding only metadata count as empty. So b goes with its .DS_Store, then a goes with its
// Thumbs.db. The relative subfolder "a/b" bounds the climb, so it stops at in.
TEST_F(FoldersTest, PruningRemovesEmptiedSubfoldersButNeverTheInputFolder) {
  write_file(in / "a" / "b" / ".DS_Store", "meta");
  write_file(in / "a" / "Thumbs.db", "meta");
  fs::create_directories(in / "a" / "b");
  prune_empty_subdirs(in / "a" / "b" / "x.jpg", "a/b");
  EXPECT_FALSE(fs::exists(in / "a"));
  EXPECT_TRUE(fs::exists(in));

  // the file directly in the input folder prunes nothing, not even an empty input folder
  prune_empty_subdirs(in / "x.jpg", "");
  EXPECT_TRUE(fs::exists(in));
}

// Each case rebuilds in from nothing. Any real content in b, even a hidden file that is not
// metadata or an empty subfolder, keeps b and every folder above it.
TEST_F(FoldersTest, PruningStopsAtRealContent) {
  struct Case {
    const char* what;
    fs::path content;
    bool folder;
  } cases[] = {{"another file", "a/b/other.jpg", false},
               {"a hidden file", "a/b/.keep", false},
               {"a subfolder", "a/b/sub", true}};
  for (const auto& c : cases) {
    fs::remove_all(in);
    if (c.folder) {
      fs::create_directories(in / c.content);
    } else {
      write_file(in / c.content, "x");
    }
    prune_empty_subdirs(in / "a" / "b" / "x.jpg", "a/b");
    EXPECT_TRUE(fs::exists(in / c.content)) << c.what;
    EXPECT_TRUE(fs::exists(in / "a" / "b")) << c.what;
  }
  // b holds real content, so a, above it, stays too
  EXPECT_TRUE(log.contains("Stop pruning at"));
}

TEST_F(FoldersTest, PruningNeitherEntersNorRemovesASymbolicLink) {
  // A recursive scan follows linked folders, so a file may have come from behind a link; what
  // lies there holds only metadata, which pruning would otherwise delete.
  fs::path outside = dir.path() / "outside";
  struct Case {
    const char* what;
    fs::path link;                // a link to `outside`
    const char* relative_subdir;  // of the file that has gone
    fs::path cruft;               // below `outside`
  } cases[] = {{"the file's folder is a link", in / "link", "link", ".DS_Store"},
               {"a link on the way down", in / "link", "link/b", "b/Thumbs.db"},
               {"a link below a real folder", in / "a" / "link", "a/link", ".DS_Store"}};
  // Both trees are removed and rebuilt for each case, so a case sees only its own link and its own
  // metadata file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(in);
    fs::remove_all(outside);
    write_file(outside / c.cruft, "meta");
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(outside, c.link);
    // subdir_join builds the file's folder through the link, as the path a scan that followed the
    // link would have given.
    prune_empty_subdirs(subdir_join(in.string(), c.relative_subdir) / "x.jpg", c.relative_subdir);
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_TRUE(fs::exists(outside / c.cruft));
  }

  // a link among the entries of an emptied folder is content, even under a metadata name
  fs::remove_all(in);
  fs::create_directories(in / "a");
  // The link bears a metadata name but points elsewhere. The test checks that pruning keeps it,
  // and so keeps a.
  fs::create_symlink(outside / ".DS_Store", in / "a" / "Thumbs.db");
  prune_empty_subdirs(in / "a" / "x.jpg", "a");
  EXPECT_TRUE(fs::is_symlink(in / "a" / "Thumbs.db"));
}

// The extra list holds other workflows' input folders. Each spelling of in/a, whether with a
// trailing "/", through ".." or through a symbolic link, must stop pruning there: b and c go, and
// a stays.
TEST_F(FoldersTest, PruningKeepsTheInputFolderOfAnyWorkflowHoweverItIsSpelled) {
  // A second workflow watches in/a; the file came from in/a/b/c.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(in, dir.path() / "link");
  const std::string nested = (in / "a").string();
  struct Case {
    const char* what;
    std::string kept;
  } cases[] = {{"plainly", nested},
               {"with a trailing \"/\"", nested + "/"},
               {"with \"..\"", (dir.path() / "elsewhere" / ".." / "in" / "a").string()},
               {"through a link", (dir.path() / "link" / "a").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(in);
    fs::create_directories(in / "a" / "b" / "c");
    // "/unrelated" does not exist, and the test checks that pruning still ends at in/a with it in
    // the list.
    prune_empty_subdirs(in / "a" / "b" / "c" / "x.jpg", "a/b/c",
                        std::vector<std::string>{"/unrelated", c.kept});
    EXPECT_FALSE(fs::exists(in / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(in / "a"));
  }
  EXPECT_TRUE(log.contains("Stop pruning at \"" + nested + "\": input folder of a workflow"));

  // workflows that cannot be read keep every folder
  fs::create_directories(in / "a" / "b");
  // std::nullopt stands for a workflow list that could not be read, and then pruning removes
  // nothing, not even the emptied b.
  prune_empty_subdirs(in / "a" / "b" / "x.jpg", "a/b", std::nullopt);
  EXPECT_TRUE(fs::is_directory(in / "a" / "b"));
}

// The move gets the error folder, the file name, the relative subfolder, the message and the
// failure time. It also gets the file's identity, taken before the move.
TEST_F(FoldersTest, FailedFileMovesIntoTheMirrorWithItsNote) {
  write_file(in / "a" / "b" / "photo.jpg", "pixels");
  move_to_error(in / "a" / "b" / "photo.jpg",
                {error.string(), "photo.jpg", "a/b", "Bad\nthing", util::utc_now()},
                platform::file_identity(in / "a" / "b" / "photo.jpg"));
  EXPECT_EQ(read_file(error / "a" / "b" / "photo.jpg"), "pixels");
  auto note = read_file(error / "a" / "b" / "photo.jpg.log");
  EXPECT_TRUE(note.starts_with("Error: Bad\nthing\nTime: ")) << note;
  EXPECT_TRUE(note.ends_with(" UTC\n")) << note;
  EXPECT_FALSE(fs::exists(in / "a"));  // pruned
  EXPECT_TRUE(fs::exists(in));
}

// Each failure of the same name gets a new name with " (2)" or " (3)" before the extension. Each
// note follows its own file's new name, so the earlier failures and their notes are kept.
TEST_F(FoldersTest, AnEarlierFailedFileOfTheSameNameIsKept) {
  for (const char* content : {"first", "second", "third"}) {
    write_file(in / "photo.jpg", content);
    move_to_error(in / "photo.jpg", {error.string(), "photo.jpg", "", content, util::utc_now()},
                  platform::file_identity(in / "photo.jpg"));
  }
  EXPECT_EQ(read_file(error / "photo.jpg"), "first");
  EXPECT_EQ(read_file(error / "photo (2).jpg"), "second");
  EXPECT_EQ(read_file(error / "photo (3).jpg"), "third");
  EXPECT_TRUE(read_file(error / "photo.jpg.log").starts_with("Error: first\n"));
  EXPECT_TRUE(read_file(error / "photo (2).jpg.log").starts_with("Error: second\n"));
  EXPECT_TRUE(read_file(error / "photo (3).jpg.log").starts_with("Error: third\n"));
}

// The test is skipped unless /dev/shm lies on another device, so that a rename cannot work and the
// file must be copied before the input is removed.
TEST_F(FoldersTest, ErrorFolderOnAnotherFileSystemGetsACopyAndTheInputIsRemoved) {
  struct stat here {
  }, there{};
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  auto other = fs::path("/dev/shm") / ("tavrelund-watcher-" + std::to_string(::getpid()));
  write_file(in / "photo.jpg", "pixels");
  move_to_error(in / "photo.jpg", {other.string(), "photo.jpg", "", "nope", util::utc_now()},
                platform::file_identity(in / "photo.jpg"));
  EXPECT_EQ(read_file(other / "photo.jpg"), "pixels");
  EXPECT_TRUE(fs::exists(other / "photo.jpg.log"));
  EXPECT_FALSE(fs::exists(in / "photo.jpg"));

  // a quit stops the copy: the file stays, and nothing of it nor a note is in the error folder
  fs::remove_all(other);
  write_file(in / "photo.jpg", "pixels");
  EXPECT_EQ(
      move_to_error(in / "photo.jpg", {other.string(), "photo.jpg", "", "nope", util::utc_now()},
                    platform::file_identity(in / "photo.jpg"), [] { return true; }),
      ErrorMove::Stopped);
  EXPECT_EQ(read_file(in / "photo.jpg"), "pixels");
  // is_empty needs the folder to exist, so this checks that the error folder was made but holds
  // nothing after the quit.
  EXPECT_TRUE(fs::is_empty(other));
  fs::remove_all(other);
}

TEST_F(FoldersTest, AMoveThatFailsIsLoggedAndLeavesTheFile) {
  write_file(in / "photo.jpg", "pixels");
  // A plain file where the error folder should be makes creating it fail with ENOTDIR. The logged
  // text ends with that error's message and its number, 20.
  write_file(error, "a file where the error folder should be");
  move_to_error(in / "photo.jpg", {error.string(), "photo.jpg", "", "nope", util::utc_now()},
                platform::file_identity(in / "photo.jpg"));
  EXPECT_EQ(read_file(in / "photo.jpg"), "pixels");
  EXPECT_TRUE(log.contains("Failed to create error subdir"));
  EXPECT_TRUE(log.contains("Failed to move \"" + (in / "photo.jpg").string() +
                           "\" to the error folder: Not a directory (os error 20)"));
}

TEST_F(FoldersTest, AMoveTriedAgainIsQuietUntilItTakesAndItsNoteKeepsTheFailure) {
  write_file(in / "a" / "photo.jpg", "pixels");
  write_file(error, "a file where the error folder should be");
  // The failure time is set well before any time the retry could record, so the final note shows
  // which time it keeps.
  const auto failed_at = util::utc_now() - std::chrono::hours(2);
  const ErrorFolderMove move{error.string(), "photo.jpg", "a", "Bad pixels", failed_at};
  auto identity = platform::file_identity(in / "a" / "photo.jpg");
  ASSERT_EQ(move_to_error(in / "a" / "photo.jpg", move, identity), ErrorMove::Failed);
  const auto told = log.lines().size();

  EXPECT_EQ(move_to_error_again(in / "a" / "photo.jpg", move, *identity), ErrorMove::Failed);
  // Neither the first retry nor any other call has added a log line: retrying stays silent while
  // the move still fails.
  EXPECT_EQ(log.lines().size(), told);
  EXPECT_EQ(read_file(in / "a" / "photo.jpg"), "pixels");

  fs::remove(error);
  EXPECT_EQ(move_to_error_again(in / "a" / "photo.jpg", move, *identity), ErrorMove::Moved);
  EXPECT_EQ(read_file(error / "a" / "photo.jpg"), "pixels");
  // The note equals one built from the first failure's message and time, not from the retry's.
  EXPECT_EQ(read_file(error / "a" / "photo.jpg.log"), error_note("Bad pixels", failed_at));
  EXPECT_FALSE(fs::exists(in / "a"));  // pruned as on a first try
}

}  // namespace
