// Reading a file's identity, and telling a file that is gone from one that cannot be looked at.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_identity.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using testsupport::write_file;

namespace {

// Reads the device number through stat, which follows links; a failed stat is recorded as a test
// failure but does not end the test.
std::uint64_t device_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_dev);
}

TEST(FileIdentity, AFileIsReadAndIsNotAbsent) {
  testsupport::TempDir dir;
  const auto file = dir.path() / "photo.jpg";
  write_file(file, "pixels");
  auto identity = platform::read_file_identity(file);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->size, 6u);
  // The file was written inside the folder, so its identity must carry the folder's device.
  EXPECT_EQ(identity->device, device_of(dir.path()));
  // For a readable file, file_identity and read_file_identity must return the same identity.
  EXPECT_EQ(platform::file_identity(file), *identity);
  // The device passed in is the file's own, so the only thing that makes the answer "not absent"
  // here is that the file exists.
  EXPECT_FALSE(platform::known_absent(file, identity->device));
}

TEST(FileIdentity, OnlyAMissingEntryOfAReadableFolderOnTheSameFileSystemIsAbsent) {
  testsupport::TempDir dir;
  const auto device = device_of(dir.path());
  write_file(dir.path() / "file", "x");
  // The link points at a name that is never made, so reading through it fails with
  // no_such_file_or_directory, yet the entry itself exists.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.jpg");
  // Each case gives the device known_absent is told, the error read_file_identity must return, and
  // whether known_absent must answer absent.
  struct Case {
    const char* what;
    fs::path path;
    std::uint64_t device;
    std::errc error;
    bool absent;
  } cases[] = {
      {"no such file", dir.path() / "photo.jpg", device, std::errc::no_such_file_or_directory,
       true},
      {"its folder on another file system", dir.path() / "photo.jpg", device + 1,
       std::errc::no_such_file_or_directory, false},
      {"its folder missing", dir.path() / "gone" / "photo.jpg", device,
       std::errc::no_such_file_or_directory, false},
      {"a link to nothing", dir.path() / "dangling.jpg", device,
       std::errc::no_such_file_or_directory, false},
      {"a file for a folder", dir.path() / "file" / "photo.jpg", device, std::errc::not_a_directory,
       false},
  };
  // Only the first case is absent: the same device, a folder that exists, and a missing entry. The
  // second case differs only by device + 1, so the device argument alone changes the answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto identity = platform::read_file_identity(c.path);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error(), c.error);
    // file_identity gives only an empty result, with no error code, in every failing case.
    EXPECT_FALSE(platform::file_identity(c.path));
    EXPECT_EQ(platform::known_absent(c.path, c.device), c.absent);
  }
}

}  // namespace
