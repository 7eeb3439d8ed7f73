// What a move across file systems checks before it copies: the removal of the original and the
// room for the copy.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "platform/move_checks.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using testsupport::write_file;

namespace {

// Detaches the mount when the scope ends, even after a failed assertion. MNT_DETACH lets it go
// even while busy, so the temp folder can still be removed.
struct Unmount {
  fs::path at;
  ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
};

TEST(MayRemoveEntries, TellsWhatWouldRefuseTheRemoval) {
  testsupport::TempDir dir;
  const auto folder = dir.path() / "in";
  fs::create_directories(folder);
  // An empty result means entries may be removed.
  EXPECT_FALSE(platform::may_remove_entries(folder));
  EXPECT_EQ(platform::may_remove_entries(dir.path() / "gone"),
            std::errc::no_such_file_or_directory);

  // Binding the folder onto itself gives it a mount of its own, so only this folder can be
  // remounted read-only. This needs the right to mount.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no right to mount a file system here";
  }
  Unmount unmount{folder};
  ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
            0);
  EXPECT_EQ(platform::may_remove_entries(folder), std::errc::read_only_file_system);
}

TEST(VolumeRoom, TellsTheRoomLeftOnTheFolder) {
  testsupport::TempDir dir;
  const auto folder = dir.path() / "small";
  fs::create_directories(folder);
  EXPECT_EQ(platform::volume_room(dir.path() / "gone").error(),
            std::errc::no_such_file_or_directory);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no right to mount a file system here";
  }
  Unmount unmount{folder};
  auto empty = platform::volume_room(folder);
  ASSERT_TRUE(empty.has_value());
  // On an empty 1 MiB tmpfs, all 1048576 bytes are available.
  EXPECT_EQ(empty->available, 1024u * 1024u);
  write_file(folder / "a.jpg", std::string(256 * 1024 + 1, 'a'));
  auto used = platform::volume_room(folder);
  ASSERT_TRUE(used.has_value());
  // the file takes whole blocks
  const auto taken = (256 * 1024 + empty->block) / empty->block * empty->block;
  EXPECT_EQ(used->available, empty->available - taken);
}

}  // namespace
