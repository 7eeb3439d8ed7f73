// Moving a file only to a name that nothing holds, and copying one in pieces that can be stopped.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_moves.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

namespace {

TEST(RenameNoReplace, MovesToAFreeNameAndRefusesATakenOne) {
  testsupport::TempDir dir;
  write_file(dir.path() / "new.jpg", "new");
  write_file(dir.path() / "kept.jpg", "kept");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link.jpg");

  // A dangling link counts as a taken name too, even though fs::exists would call it missing.
  for (const char* taken : {"kept.jpg", "link.jpg"}) {
    EXPECT_EQ(platform::rename_no_replace(dir.path() / "new.jpg", dir.path() / taken),
              std::errc::file_exists)
        << taken;
  }
  EXPECT_EQ(read_file(dir.path() / "new.jpg"), "new");
  EXPECT_EQ(read_file(dir.path() / "kept.jpg"), "kept");
  // The refused move leaves the link as a link, not replaced by the file.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.jpg"));

  // An empty result means the move succeeded. Afterwards the old name is gone.
  EXPECT_FALSE(platform::rename_no_replace(dir.path() / "new.jpg", dir.path() / "free.jpg"));
  EXPECT_EQ(read_file(dir.path() / "free.jpg"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "new.jpg"));
}

TEST(RenameNoReplace, AnotherFileSystemIsReportedAsSuch) {
  testsupport::TempDir dir;
  struct stat here {
  }, there{};
  // The test needs the temp folder and /dev/shm on different devices. If either stat fails or both
  // share a device, a cross-device move cannot be shown.
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  write_file(dir.path() / "a.jpg", "a");
  // The process id keeps names apart between test runs that happen at the same time.
  auto other = fs::path("/dev/shm") / ("tavrelund-moves-" + std::to_string(::getpid()) + ".jpg");
  // The move is refused with cross_device_link rather than done as a copy, so the source stays and
  // nothing appears at the target.
  EXPECT_EQ(platform::rename_no_replace(dir.path() / "a.jpg", other), std::errc::cross_device_link);
  EXPECT_TRUE(fs::exists(dir.path() / "a.jpg"));
  EXPECT_FALSE(fs::exists(other));
}

TEST(CopyFileInPieces, ReplacesOrRefusesAndAStoppedCopyLeavesNothing) {
  testsupport::TempDir dir;
  // Three full pieces plus 7 bytes, so the copy needs four pieces and the last one is short.
  const std::string content(3 * platform::kCopyPiece + 7, 'p');
  write_file(dir.path() / "from.jpg", content);
  ::chmod((dir.path() / "from.jpg").c_str(), 0640);
  auto from = dir.path() / "from.jpg";
  auto to = dir.path() / "to.jpg";
  auto entries = [&] {
    return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  };

  // With replace set to false and an empty stop check, copying to a free name succeeds.
  EXPECT_FALSE(platform::copy_file_in_pieces(from, to, false, {}));
  EXPECT_EQ(read_file(to), content);
  struct stat st {};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  write_file(to, "earlier");
  // Without replace, an existing target is refused and left untouched.
  EXPECT_EQ(platform::copy_file_in_pieces(from, to, false, {}), std::errc::file_exists);
  EXPECT_EQ(read_file(to), "earlier");
  EXPECT_FALSE(platform::copy_file_in_pieces(from, to, true, {}));
  EXPECT_EQ(read_file(to), content);

  // stopped after its first piece: the earlier file, the source and nothing else
  write_file(to, "earlier");
  int asked = 0;
  // The first ask lets the copy go on and the second stops it. An ask count of exactly 2 shows the
  // check is not asked again after stopping.
  EXPECT_EQ(platform::copy_file_in_pieces(from, to, true, [&] { return ++asked > 1; }),
            std::errc::operation_canceled);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(read_file(to), "earlier");
  EXPECT_EQ(read_file(from), content);
  // Only from.jpg and to.jpg remain, so the stopped copy leaves no partial file behind.
  EXPECT_EQ(entries(), 2);
}

}  // namespace
