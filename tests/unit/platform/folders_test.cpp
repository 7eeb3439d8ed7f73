/*
 * Checks that private_runtime_folder accepts XDG_RUNTIME_DIR only for an absolute path to a real
 * folder that the user owns with mode 0700, and returns nothing when the variable is unset. Each
 * case rebuilds the folder, changes it, points the variable at it and checks whether a folder
 * comes back. Handing a folder to another user needs root, so that test skips otherwise.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The runtime folder counts only when it is the user's own and closed to everybody else.
TEST(PrivateRuntimeFolder, IsTrustedOnlyWhenOwnedByTheUserAndOwnerOnly) {
  testsupport::TempHome home;
  const auto folder = home.home() / "runtime";
  // make changes the freshly made folder, variable is the value given to XDG_RUNTIME_DIR, and
  // trusted says whether a folder must come back.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string variable;
    bool trusted;
  } cases[] = {
      {"own, 0700", [&] { fs::permissions(folder, fs::perms(0700)); }, folder, true},
      {"own, 0750", [&] { fs::permissions(folder, fs::perms(0750)); }, folder, false},
      {"shared, 1777", [&] { fs::permissions(folder, fs::perms(01777)); }, folder, false},
      {"own, 0500", [&] { fs::permissions(folder, fs::perms(0500)); }, folder, false},
      {"gone", [&] { fs::remove(folder); }, folder, false},
      {"a file", [&] { fs::remove(folder), testsupport::write_file(folder, ""); }, folder, false},
      {"a link to an own 0700 folder",
       [&] { fs::create_directory_symlink(home.home() / "run", home.home() / "link"); },
       home.home() / "link", false},
      {"relative", [] {}, "runtime", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt for every case, so a removal or a file left by one case does not carry
    // into the next.
    fs::remove_all(folder);
    fs::create_directory(folder);
    c.make();
    // The last argument 1 makes each case overwrite the value set by the one before.
    setenv("XDG_RUNTIME_DIR", c.variable.c_str(), 1);
    EXPECT_EQ(platform::private_runtime_folder().has_value(), c.trusted);
  }
  // With the variable unset there is no folder to trust.
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(platform::private_runtime_folder());
}

TEST(PrivateRuntimeFolder, AFolderOfAnotherUserIsNotTrusted) {
  if (getuid() != 0) GTEST_SKIP() << "needs root: the folder is given to another user";
  testsupport::TempHome home;
  const auto folder = home.home() / "theirs";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0700));
  // The same id, 65534, is used for both user and group, so the folder's owner differs from the
  // root user running the test.
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  EXPECT_FALSE(platform::private_runtime_folder());
}

}  // namespace
