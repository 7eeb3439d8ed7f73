// The change notifier against real folders, once per backend of this platform.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/change_notifier.hpp"
#include "platform/linux/inotify_limits.hpp"
#include "platform/linux/inotify_notifier.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChangeEvent;
using platform::ChangeKind;
using platform::ChangeResult;
using platform::NotifierError;
using testsupport::write_file;

namespace {

struct Backend {
  std::string name;
  std::expected<std::unique_ptr<platform::ChangeNotifier>, std::string> (*make)(
      platform::ChangeSink);
  // Makes the backend meet a full watch table after this many watches of a notifier, and the
  // limit on notifiers once this many live (0: the system's limits).
  void (*limit_watches)(std::size_t);
  void (*limit_notifiers)(std::size_t);
};

// A failing case names its backend, not the bytes of its parameter.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// Keeps every result; a test can hold the sink to let the kernel's queue fill up.
class Recorder {
 public:
  platform::ChangeSink sink() {
    return [this](ChangeResult r) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      released_.wait(lock, [&] { return !held_; });
      --waiting_;
      results_.push_back(std::move(r));
      changed_.notify_all();
    };
  }

  bool wait_for(ChangeKind kind, const fs::path& path,
                std::chrono::milliseconds timeout = testsupport::kEventLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return seen_locked(kind, path); });
  }

  bool wait_for_error(const std::string& part,
                      std::chrono::milliseconds timeout = testsupport::kEventLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (auto& r : results_) {
        if (auto* e = std::get_if<NotifierError>(&r); e && e->message.find(part) != e->message.npos)
          return true;
      }
      return false;
    });
  }

  std::size_t errors(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& r : results_) {
      if (auto* e = std::get_if<NotifierError>(&r); e && e->message == text) ++n;
    }
    return n;
  }

  std::vector<std::string> all_errors() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (auto& r : results_) {
      if (auto* e = std::get_if<NotifierError>(&r)) texts.push_back(e->message);
    }
    return texts;
  }

  // Reported under exactly this text, not only as an equal path.
  bool wait_for_text(ChangeKind kind, const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testsupport::kEventLimit, [&] {
      for (auto& r : results_) {
        if (auto* e = std::get_if<ChangeEvent>(&r); e && e->kind == kind) {
          for (auto& p : e->paths) {
            if (p.native() == text) return true;
          }
        }
      }
      return false;
    });
  }

  bool seen(const fs::path& path) {
    std::lock_guard lock(mutex_);
    for (auto& r : results_) {
      if (auto* e = std::get_if<ChangeEvent>(&r)) {
        for (auto& p : e->paths) {
          if (p == path) return true;
        }
      }
    }
    return false;
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Until the notifier's thread is stuck in the held sink: what happens now waits in the kernel.
  bool wait_until_stuck() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testsupport::kEventLimit, [&] { return waiting_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }

 private:
  bool seen_locked(ChangeKind kind, const fs::path& path) {
    for (auto& r : results_) {
      if (auto* e = std::get_if<ChangeEvent>(&r); e && e->kind == kind) {
        for (auto& p : e->paths) {
          if (p == path) return true;
        }
      }
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable released_;
  std::vector<ChangeResult> results_;
  bool held_ = false;
  int waiting_ = 0;
};

class ChangeNotifierTest : public ::testing::TestWithParam<Backend> {
 protected:
  void TearDown() override {
    GetParam().limit_watches(0);
    GetParam().limit_notifiers(0);
  }

  std::unique_ptr<platform::ChangeNotifier> start(const fs::path& folder, bool recursive) {
    auto made = GetParam().make(recorder.sink());
    EXPECT_TRUE(made.has_value());
    auto watched = (*made)->watch(folder, recursive);
    EXPECT_TRUE(watched.has_value()) << watched.error();
    return std::move(*made);
  }

  testsupport::TempDir dir;
  fs::path in = dir.path() / "in";
  Recorder recorder;  // outlives the notifier below it in each test
};

TEST_P(ChangeNotifierTest, ReportsCreateWriteRemoveAndAttributeChanges) {
  write_file(in / "before.jpg", "data");
  auto notifier = start(in, false);

  write_file(in / "a.jpg", "data");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Create, in / "a.jpg"));
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "a.jpg"));

  // an attribute change is a modify of the metadata, so a touched file is taken up at once
  ::chmod((in / "before.jpg").c_str(), 0600);
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "before.jpg"));

  fs::remove(in / "a.jpg");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Remove, in / "a.jpg"));
}

TEST_P(ChangeNotifierTest, RenameIntoPlaceIsAModifyOfTheNewName) {
  fs::create_directories(in);
  fs::path outside = dir.path() / "elsewhere.jpg";
  write_file(outside, "from outside");
  auto notifier = start(in, false);

  write_file(in / "photo.jpg.part", "download");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "photo.jpg.part"));
  fs::rename(in / "photo.jpg.part", in / "photo.jpg");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "photo.jpg"));
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Remove, in / "photo.jpg.part"));

  fs::rename(outside, in / "moved-in.jpg");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "moved-in.jpg"));
}

TEST_P(ChangeNotifierTest, FlatWatchIgnoresSubfolders) {
  fs::create_directories(in / "sub");
  auto notifier = start(in, false);

  write_file(in / "sub" / "deep.jpg", "x");
  write_file(in / "marker.jpg", "x");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "marker.jpg"));
  fs::create_directories(in / "new");
  write_file(in / "new" / "deeper.jpg", "x");
  write_file(in / "marker2.jpg", "x");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "marker2.jpg"));
  EXPECT_FALSE(recorder.seen(in / "sub" / "deep.jpg"));
  EXPECT_FALSE(recorder.seen(in / "new" / "deeper.jpg"));
}

TEST_P(ChangeNotifierTest, RecursiveWatchFollowsExistingAndNewFolders) {
  fs::create_directories(in / "old" / "older");
  auto notifier = start(in, true);

  write_file(in / "old" / "older" / "a.jpg", "x");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "old" / "older" / "a.jpg"));

  fs::create_directories(in / "new");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Create, in / "new"));
  fs::create_directories(in / "new" / "x" / "y");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Create, in / "new" / "x"));
  // y's creation is reported once its watch is in place, however late the notifier came to it
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Create, in / "new" / "x" / "y"));
  write_file(in / "new" / "x" / "y" / "b.jpg", "x");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "new" / "x" / "y" / "b.jpg"));
}

TEST_P(ChangeNotifierTest, AFolderFilledBeforeItsWatchReportsWhatItHolds) {
  fs::create_directories(in);
  fs::create_directories(dir.path() / "outside" / "inner");
  write_file(dir.path() / "outside" / "top.jpg", "x");
  write_file(dir.path() / "outside" / "inner" / "moved.jpg", "x");
  auto notifier = start(in, true);

  // The notifier is kept from reading while a tree is made and another is moved in.
  recorder.hold();
  write_file(in / "first.jpg", "x");
  ASSERT_TRUE(recorder.wait_until_stuck());
  fs::create_directories(in / "new" / "sub" / "deeper");
  fs::create_directories(in / "new" / "empty");
  write_file(in / "new" / "a.jpg", "x");
  write_file(in / "new" / "sub" / "b.jpg", "x");
  write_file(in / "new" / "sub" / "deeper" / "c.jpg", "x");
  fs::create_symlink(in / "new" / "sub", in / "new" / "link");
  fs::rename(dir.path() / "outside", in / "arrived");
  recorder.release();

  for (auto path : {in / "new" / "a.jpg", in / "new" / "sub", in / "new" / "sub" / "b.jpg",
                    in / "new" / "sub" / "deeper", in / "new" / "sub" / "deeper" / "c.jpg",
                    in / "new" / "empty"}) {
    EXPECT_TRUE(recorder.wait_for(ChangeKind::Create, path)) << path;
  }
  // the new folders are watched, and a symbolic link is not followed into its folder
  write_file(in / "new" / "sub" / "deeper" / "later.jpg", "x");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "new" / "sub" / "deeper" / "later.jpg"));
  EXPECT_FALSE(recorder.seen(in / "new" / "link" / "b.jpg"));

  // a folder moved in whole is watched, but what it brought is left to the scans
  write_file(in / "arrived" / "inner" / "marker.jpg", "x");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "arrived" / "inner" / "marker.jpg"));
  EXPECT_FALSE(recorder.seen(in / "arrived" / "top.jpg"));
  EXPECT_FALSE(recorder.seen(in / "arrived" / "inner" / "moved.jpg"));
}

TEST_P(ChangeNotifierTest, FolderMovedAwayIsNoLongerReportedAndMovedInIsWatched) {
  fs::create_directories(in / "sub");
  fs::create_directories(dir.path() / "outside" / "inner");
  auto notifier = start(in, true);

  fs::rename(in / "sub", dir.path() / "gone");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Remove, in / "sub"));
  fs::rename(dir.path() / "outside", in / "arrived");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "arrived"));

  write_file(dir.path() / "gone" / "stale.jpg", "x");
  write_file(in / "arrived" / "inner" / "fresh.jpg", "x");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "arrived" / "inner" / "fresh.jpg"));
  EXPECT_FALSE(recorder.seen(in / "sub" / "stale.jpg"));
}

TEST_P(ChangeNotifierTest, WatchedFolderThatGoesAwayIsReportedOnceAndCanBeWatchedAnew) {
  struct Case {
    const char* what;
    bool recursive;
    void (*take_away)(const fs::path& in, const fs::path& elsewhere);
  } cases[] = {
      {"removed", true, [](const fs::path& in, const fs::path&) { fs::remove_all(in); }},
      {"moved away", false,
       [](const fs::path& in, const fs::path& elsewhere) { fs::rename(in, elsewhere); }},
      {"moved away with its subfolders", true,
       [](const fs::path& in, const fs::path& elsewhere) { fs::rename(in, elsewhere); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder seen;
    auto folder = dir.path() / c.what / "in";
    auto elsewhere = dir.path() / c.what / "elsewhere";
    auto witness = dir.path() / c.what / "witness";
    fs::create_directories(folder / "sub");
    fs::create_directories(witness);
    auto made = GetParam().make(seen.sink());
    ASSERT_TRUE(made.has_value());
    auto& notifier = **made;
    ASSERT_TRUE(notifier.watch(folder, c.recursive).has_value());
    EXPECT_TRUE(notifier.watching(folder));
    // one kernel queue for both watches: the witness's later change comes after anything else
    ASSERT_TRUE(notifier.watch(witness, false).has_value());

    c.take_away(folder, elsewhere);
    const std::string text =
        "Lost the watch of " + folder.string() + ": the folder was removed or moved away";
    EXPECT_TRUE(seen.wait_for_error(text));
    // a moved folder's later changes are not reported under its old name
    if (fs::exists(elsewhere)) write_file(elsewhere / "sub" / "late.jpg", "x");
    if (fs::exists(elsewhere)) write_file(elsewhere / "late.jpg", "x");
    write_file(witness / "marker.jpg", "x");
    ASSERT_TRUE(seen.wait_for(ChangeKind::Modify, witness / "marker.jpg"));
    EXPECT_EQ(seen.errors(text), 1u);
    EXPECT_FALSE(seen.seen(folder / "late.jpg"));
    EXPECT_FALSE(seen.seen(folder / "sub" / "late.jpg"));

    // made again, it is another folder, which a second watch takes up
    EXPECT_FALSE(notifier.watching(folder));
    fs::create_directories(folder / "sub");
    EXPECT_FALSE(notifier.watching(folder));
    ASSERT_TRUE(notifier.watch(folder, c.recursive).has_value());
    EXPECT_TRUE(notifier.watching(folder));
    write_file(folder / "back.jpg", "x");
    EXPECT_TRUE(seen.wait_for(ChangeKind::Modify, folder / "back.jpg"));
    if (c.recursive) {
      write_file(folder / "sub" / "deep.jpg", "x");
      EXPECT_TRUE(seen.wait_for(ChangeKind::Modify, folder / "sub" / "deep.jpg"));
    }
  }
}

// The wizard takes the folder as free text: however it is spelled, it is one folder, and what is
// reported begins with the folder as it was given.
TEST_P(ChangeNotifierTest, AFolderIsOneFolderHoweverItIsSpelled) {
  fs::create_directories(in / "sub");
  const std::string typed = (dir.path() / "." / "in").string() + "/";
  const auto others = testsupport::inotify_watches("/proc/self");
  auto notifier = start(typed, true);
  for (const fs::path& spelling : {fs::path(typed), in, fs::path(in.string() + "/")}) {
    EXPECT_TRUE(notifier->watching(spelling)) << spelling;
  }
  write_file(in / "sub" / "a.jpg", "x");
  EXPECT_TRUE(recorder.wait_for_text(ChangeKind::Modify, typed + "sub/a.jpg"));

  // watched again under another spelling, nothing of the earlier watch is left
  ASSERT_TRUE(notifier->watch(in, true).has_value());
  EXPECT_EQ(testsupport::inotify_watches("/proc/self"), others + 2);
  EXPECT_TRUE(notifier->watching(typed));
  write_file(in / "sub" / "b.jpg", "x");
  EXPECT_TRUE(recorder.wait_for_text(ChangeKind::Modify, (in / "sub" / "b.jpg").string()));

  // moved away, the folder takes the watches of its whole tree with it
  ASSERT_TRUE(notifier->watch(typed, true).has_value());
  fs::rename(in, dir.path() / "aside");
  ASSERT_TRUE(recorder.wait_for_error("Lost the watch of " + typed + ":"));
  EXPECT_EQ(testsupport::inotify_watches("/proc/self"), others);
}

// A file system mounted over the watched folder hides it without ending its watch; unmounted, it
// ends the watch of its own root. Either way the folder now at the path is watched anew.
TEST_P(ChangeNotifierTest, AFileSystemMountedOverOrUnmountedIsWatchedAnew) {
  fs::create_directories(in);
  if (::mount("tmpfs", in.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no right to mount a file system here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{in};
  ::umount2(in.c_str(), 0);
  auto notifier = start(in, false);

  ASSERT_EQ(::mount("tmpfs", in.c_str(), "tmpfs", 0, "size=1m"), 0);
  EXPECT_FALSE(notifier->watching(in));
  ASSERT_TRUE(notifier->watch(in, false).has_value());
  EXPECT_TRUE(notifier->watching(in));
  write_file(in / "mounted.jpg", "x");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "mounted.jpg"));

  ASSERT_EQ(::umount2(in.c_str(), 0), 0);
  ASSERT_TRUE(recorder.wait_for_error("Lost the watch of " + in.string()));
  EXPECT_FALSE(notifier->watching(in));
  ASSERT_TRUE(notifier->watch(in, false).has_value());
  EXPECT_TRUE(notifier->watching(in));
  write_file(in / "beneath.jpg", "x");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "beneath.jpg"));
}

TEST_P(ChangeNotifierTest, MissingFolderCannotBeWatched) {
  auto made = GetParam().make(recorder.sink());
  ASSERT_TRUE(made.has_value());
  auto watched = (*made)->watch(in, true);
  ASSERT_FALSE(watched.has_value());
  EXPECT_EQ(watched.error(), "No such file or directory (os error 2)");
}

TEST_P(ChangeNotifierTest, QueueOverflowArrivesAsAnError) {
  int max_queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  if (max_queued > 200000) GTEST_SKIP() << "kernel queue too long to fill in a test";
  fs::create_directories(in);
  auto notifier = start(in, false);

  recorder.hold();  // the notifier's thread stops reading once it delivers the first result
  write_file(in / "first.jpg", "x");
  // one create event per file fills the queue even after the reader took its first buffer
  for (int i = 0; i < max_queued + 2000; ++i) {
    std::ofstream(in / ("f" + std::to_string(i)));
  }
  recorder.release();
  EXPECT_TRUE(recorder.wait_for_error("overflow"));
}

// in/d0..d9, each with e0..e3: 50 folders below `in`.
void make_tree(const fs::path& in) {
  for (int d = 0; d < 10; ++d) {
    for (int e = 0; e < 4; ++e) {
      fs::create_directories(in / ("d" + std::to_string(d)) / ("e" + std::to_string(e)));
    }
  }
}

std::string table_full(std::size_t limit, std::size_t left_out, const fs::path& tree) {
  return "the system's limit of " + std::to_string(limit) +
         " folder watches per user is reached; " + std::to_string(left_out) + " folders below " +
         tree.string() +
         " are not watched and are found by the periodic scan (raise "
         "fs.inotify.max_user_watches to watch them all)";
}

TEST_P(ChangeNotifierTest, AFullWatchTableIsToldOnceAndTheRestIsLeftUnwatched) {
  make_tree(in);
  GetParam().limit_watches(12);  // the input folder and 11 of the 50 below it
  auto notifier = start(in, true);
  ASSERT_TRUE(recorder.wait_for_error("folder watches per user"));
  EXPECT_EQ(recorder.all_errors(), std::vector<std::string>{table_full(12, 39, in)});

  // folders made later while it is full are left alone, without a further word
  fs::create_directories(in / "later" / "deeper");
  write_file(in / "later" / "deeper" / "a.jpg", "x");
  write_file(in / "later" / "b.jpg", "x");
  write_file(in / "marker.jpg", "x");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "marker.jpg"));
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Create, in / "later"));
  EXPECT_EQ(recorder.all_errors().size(), 1u);
  EXPECT_FALSE(recorder.seen(in / "later" / "b.jpg"));
  EXPECT_FALSE(recorder.seen(in / "later" / "deeper" / "a.jpg"));
}

TEST_P(ChangeNotifierTest, ATreeThatGrowsPastTheTableLaterIsToldOnceToo) {
  fs::create_directories(in / "a");
  fs::create_directories(dir.path() / "outside" / "b" / "c");
  fs::create_directories(dir.path() / "outside" / "d");
  GetParam().limit_watches(3);  // in, in/a and the folder moved in
  auto notifier = start(in, true);

  fs::rename(dir.path() / "outside", in / "arrived");
  ASSERT_TRUE(recorder.wait_for_error("folder watches per user"));
  EXPECT_EQ(recorder.all_errors(), std::vector<std::string>{table_full(3, 3, in)});

  fs::create_directories(in / "a" / "new");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Create, in / "a" / "new"));
  write_file(in / "arrived" / "marker.jpg", "x");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "arrived" / "marker.jpg"));
  EXPECT_EQ(recorder.all_errors().size(), 1u);
}

TEST_P(ChangeNotifierTest, AFolderThatMeetsAFullTableItselfCannotBeWatched) {
  fs::create_directories(in);
  fs::create_directories(dir.path() / "other");
  GetParam().limit_watches(1);
  auto notifier = start(in, false);
  auto watched = notifier->watch(dir.path() / "other", false);
  ASSERT_FALSE(watched.has_value());
  EXPECT_EQ(watched.error(),
            "the system's limit of 1 folder watches per user is reached (raise "
            "fs.inotify.max_user_watches)");
}

TEST_P(ChangeNotifierTest, TheLimitOnNotifiersIsNamed) {
  auto first = GetParam().make(recorder.sink());
  ASSERT_TRUE(first.has_value());
  GetParam().limit_notifiers(1);
  auto second = GetParam().make(recorder.sink());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(),
            "the system's limit of 1 folder watchers per user is reached (raise "
            "fs.inotify.max_user_instances)");
}

// The watches that this machine's processes hold now.
std::size_t watches_in_use() {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator p("/proc", ec); !ec && p != fs::directory_iterator();
       p.increment(ec)) {
    count += testsupport::inotify_watches(p->path());
  }
  return count;
}

// The system's table itself, lowered for a moment. The limit is shared by every process of the
// user, so other tests running meanwhile may meet it too: only when asked for.
TEST_P(ChangeNotifierTest, TheSystemsWatchLimitIsNamed) {
  const char* limit_file = "/proc/sys/fs/inotify/max_user_watches";
  if (!std::getenv("TAVRELUND_LOWER_WATCH_LIMIT")) {
    GTEST_SKIP() << "lowers the system's watch limit for every process of this user; set "
                    "TAVRELUND_LOWER_WATCH_LIMIT=1 to run it";
  }
  make_tree(in);
  for (int d = 10; d < 40; ++d) fs::create_directories(in / ("d" + std::to_string(d)));
  std::size_t saved = 0;
  std::ifstream(limit_file) >> saved;
  const std::size_t lowered = watches_in_use() + 20;
  if (lowered >= saved) GTEST_SKIP() << "the limit is already that low";
  std::unique_ptr<platform::ChangeNotifier> notifier;
  {
    std::ofstream out(limit_file);
    if (!(out << lowered << std::flush)) GTEST_SKIP() << "cannot write " << limit_file;
    struct Restore {
      const char* file;
      std::size_t value;
      ~Restore() { std::ofstream(file) << value; }
    } restore{limit_file, saved};
    // the walk meets the limit and words it within watch(): only that long is it lowered
    notifier = start(in, true);
  }
  ASSERT_TRUE(recorder.wait_for_error("folder watches per user"));
  auto errors = recorder.all_errors();
  ASSERT_EQ(errors.size(), 1u);
  const std::regex told("the system's limit of " + std::to_string(lowered) +
                        " folder watches per user is reached; [1-9][0-9]* folders below .* are "
                        "not watched and are found by the periodic scan \\(raise "
                        "fs.inotify.max_user_watches to watch them all\\)");
  EXPECT_TRUE(std::regex_match(errors.front(), told)) << errors.front();
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeNotifierTest,
                         ::testing::Values(Backend{
                             "inotify", platform::make_inotify_notifier,
                             [](std::size_t n) { platform::inotify_test_limits().watches = n; },
                             [](std::size_t n) { platform::inotify_test_limits().instances = n; }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
