// The change notifier against real folders, once per backend of this platform.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/change_notifier.hpp"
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

// A notifier implementation under test: the name that labels the test instance, and a factory that
// takes the sink for every result and returns the notifier or an error text.
struct Backend {
  std::string name;
  std::expected<std::unique_ptr<platform::ChangeNotifier>, std::string> (*make)(
      platform::ChangeSink);
};

// Keeps every result; a test can hold the sink to let the kernel's queue fill up.
class Recorder {
 public:
  // The sink runs on the notifier's thread. It counts itself in waiting_ and wakes waiters so
  // wait_until_stuck can see it, blocks while held_ is set, and only then stores the result and
  // wakes wait_for callers. It captures this, so the Recorder must outlive the notifier.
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

  // Returns true once a stored event of this kind names the path, false at the timeout; results
  // stored before the call count too, so the order between events is not checked.
  bool wait_for(ChangeKind kind, const fs::path& path,
                std::chrono::milliseconds timeout = testsupport::kEventLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return seen_locked(kind, path); });
  }

  // Matches an error whose message contains part anywhere, for errors whose full text a test does
  // not fix.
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

  // Counts errors whose message equals text exactly, so a repeated report shows up as more than
  // one.
  std::size_t errors(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& r : results_) {
      if (auto* e = std::get_if<NotifierError>(&r); e && e->message == text) ++n;
    }
    return n;
  }

  // Any kind of event counts. These negative checks only mean something after a later event has
  // already arrived.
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

  // From now on every sink call blocks before storing its result, until release.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Until the notifier's thread is stuck in the held sink: what happens now waits in the kernel.
  bool wait_until_stuck() {
    // False if no sink call entered the sink within the limit.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testsupport::kEventLimit, [&] { return waiting_ > 0; });
  }
  // Clears held_ and wakes the blocked sink call, which then stores its result.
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

  // mutex_ guards every field below; changed_ signals new results and changes of waiting_,
  // released_ signals release.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable released_;
  std::vector<ChangeResult> results_;
  bool held_ = false;
  // Number of sink calls inside the sink that have not yet stored their result.
  int waiting_ = 0;
};

// Parameterized over Backend, so every test runs once for each instantiated backend.
class ChangeNotifierTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Makes the notifier with the recorder's sink and starts one watch; the caller keeps the
  // returned notifier alive for the whole test.
  std::unique_ptr<platform::ChangeNotifier> start(const fs::path& folder, bool recursive) {
    auto made = GetParam().make(recorder.sink());
    EXPECT_TRUE(made.has_value());
    auto watched = (*made)->watch(folder, recursive);
    EXPECT_TRUE(watched.has_value()) << watched.error();
    return std::move(*made);
  }

  testsupport::TempDir dir;
  // Not created here: each test makes it itself, and MissingFolderCannotBeWatched needs it absent.
  fs::path in = dir.path() / "in";
  Recorder recorder;  // outlives the notifier below it in each test
};

TEST_P(ChangeNotifierTest, ReportsCreateWriteRemoveAndAttributeChanges) {
  // Written before the watch starts, so its later chmod is the only change reported for it.
  write_file(in / "before.jpg", "data");
  auto notifier = start(in, false);

  write_file(in / "a.jpg", "data");
  // A new file is expected to bring both a Create and a Modify for the same path.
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
  // Renaming inside the folder reports the new name as Modify and the old name as Remove.
  fs::rename(in / "photo.jpg.part", in / "photo.jpg");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "photo.jpg"));
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Remove, in / "photo.jpg.part"));

  // A file arriving from outside has no old name in the folder, so only the new name's Modify is
  // expected.
  fs::rename(outside, in / "moved-in.jpg");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "moved-in.jpg"));
}

TEST_P(ChangeNotifierTest, FlatWatchIgnoresSubfolders) {
  fs::create_directories(in / "sub");
  auto notifier = start(in, false);

  // deep.jpg is written before marker.jpg, so once marker's Modify has arrived, any event for
  // deep.jpg would already be stored.
  write_file(in / "sub" / "deep.jpg", "x");
  write_file(in / "marker.jpg", "x");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "marker.jpg"));
  // A folder made after the watch started is not followed either.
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
  // Each level's Create is awaited before the next; then x and y are made in one call, before the
  // notifier can watch x.
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Create, in / "new"));
  fs::create_directories(in / "new" / "x" / "y");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Create, in / "new" / "x"));
  // y's creation is reported once its watch is in place, however late the notifier came to it
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Create, in / "new" / "x" / "y"));
  // A file in the newest level shows that its watch is in place.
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
  // This file's event puts the notifier's thread into the held sink; once stuck, every change
  // below waits in the kernel before any watch exists for new.
  write_file(in / "first.jpg", "x");
  ASSERT_TRUE(recorder.wait_until_stuck());
  fs::create_directories(in / "new" / "sub" / "deeper");
  fs::create_directories(in / "new" / "empty");
  write_file(in / "new" / "a.jpg", "x");
  write_file(in / "new" / "sub" / "b.jpg", "x");
  write_file(in / "new" / "sub" / "deeper" / "c.jpg", "x");
  // The link points at sub, which is already reported under its real path; nothing may appear
  // again under link.
  fs::create_symlink(in / "new" / "sub", in / "new" / "link");
  // The whole tree moved in arrives as one event; its contents were never created under in.
  fs::rename(dir.path() / "outside", in / "arrived");
  recorder.release();

  // Everything made inside new is reported as a Create though the notifier only learned of new
  // itself, so it must list new's contents when it adds the watch.
  for (auto path : {in / "new" / "a.jpg", in / "new" / "sub", in / "new" / "sub" / "b.jpg",
                    in / "new" / "sub" / "deeper", in / "new" / "sub" / "deeper" / "c.jpg",
                    in / "new" / "empty"}) {
    EXPECT_TRUE(recorder.wait_for(ChangeKind::Create, path)) << path;
  }
  // the new folders are watched, and a symbolic link is not followed into its folder
  write_file(in / "new" / "sub" / "deeper" / "later.jpg", "x");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "new" / "sub" / "deeper" / "later.jpg"));
  // Checked only after later.jpg's Modify has arrived.
  EXPECT_FALSE(recorder.seen(in / "new" / "link" / "b.jpg"));

  // a folder moved in whole is watched, but what it brought is left to the scans
  write_file(in / "arrived" / "inner" / "marker.jpg", "x");
  // The marker shows the moved-in subfolder is watched; top.jpg and moved.jpg existed before the
  // move and bring no events.
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "arrived" / "inner" / "marker.jpg"));
  EXPECT_FALSE(recorder.seen(in / "arrived" / "top.jpg"));
  EXPECT_FALSE(recorder.seen(in / "arrived" / "inner" / "moved.jpg"));
}

TEST_P(ChangeNotifierTest, FolderMovedAwayIsNoLongerReportedAndMovedInIsWatched) {
  fs::create_directories(in / "sub");
  fs::create_directories(dir.path() / "outside" / "inner");
  auto notifier = start(in, true);

  // A subfolder moved out is a Remove of its old path; one moved in is a Modify of its new path.
  fs::rename(in / "sub", dir.path() / "gone");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Remove, in / "sub"));
  fs::rename(dir.path() / "outside", in / "arrived");
  ASSERT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "arrived"));

  // stale.jpg is written before fresh.jpg, so once fresh's Modify has arrived, any report of
  // stale.jpg would already be stored.
  write_file(dir.path() / "gone" / "stale.jpg", "x");
  write_file(in / "arrived" / "inner" / "fresh.jpg", "x");
  EXPECT_TRUE(recorder.wait_for(ChangeKind::Modify, in / "arrived" / "inner" / "fresh.jpg"));
  EXPECT_FALSE(recorder.seen(in / "sub" / "stale.jpg"));
}

TEST_P(ChangeNotifierTest, WatchedFolderThatGoesAwayIsReportedOnce) {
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
  // Each case has its own Recorder, declared before the notifier so it outlives it, and its own
  // folders under dir, so results never mix between cases.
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
    ASSERT_TRUE((*made)->watch(folder, c.recursive).has_value());
    // one kernel queue for both watches: the witness's later change comes after anything else
    ASSERT_TRUE((*made)->watch(witness, false).has_value());

    // Taking the watched folder away must yield an error naming the folder.
    c.take_away(folder, elsewhere);
    const std::string text =
        "Lost the watch of " + folder.string() + ": the folder was removed or moved away";
    EXPECT_TRUE(seen.wait_for_error(text));
    // a moved folder's later changes are not reported under its old name
    if (fs::exists(elsewhere)) write_file(elsewhere / "sub" / "late.jpg", "x");
    if (fs::exists(elsewhere)) write_file(elsewhere / "late.jpg", "x");
    // The witness marker's Modify comes after anything caused above, so the checks that follow see
    // every result there will be.
    write_file(witness / "marker.jpg", "x");
    ASSERT_TRUE(seen.wait_for(ChangeKind::Modify, witness / "marker.jpg"));
    // Exactly one error, though in the recursive cases the subfolder was watched too.
    EXPECT_EQ(seen.errors(text), 1u);
    EXPECT_FALSE(seen.seen(folder / "late.jpg"));
    EXPECT_FALSE(seen.seen(folder / "sub" / "late.jpg"));
  }
}

TEST_P(ChangeNotifierTest, MissingFolderCannotBeWatched) {
  auto made = GetParam().make(recorder.sink());
  ASSERT_TRUE(made.has_value());
  auto watched = (*made)->watch(in, true);
  ASSERT_FALSE(watched.has_value());
  // The error is the OS error form for ENOENT.
  EXPECT_EQ(watched.error(), "No such file or directory (os error 2)");
}

TEST_P(ChangeNotifierTest, QueueOverflowArrivesAsAnError) {
  int max_queued = 16384;
  // Reads the kernel's queue limit; above 200000 it would take too many files to fill, so the test
  // skips.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  if (max_queued > 200000) GTEST_SKIP() << "kernel queue too long to fill in a test";
  fs::create_directories(in);
  auto notifier = start(in, false);

  recorder.hold();  // the notifier's thread stops reading once it delivers the first result
  write_file(in / "first.jpg", "x");
  // one create event per file fills the queue even after the reader took its first buffer
  for (int i = 0; i < max_queued + 2000; ++i) {
    // The temporary stream creates an empty file and closes it at once, giving max_queued + 2000
    // new names.
    std::ofstream(in / ("f" + std::to_string(i)));
  }
  recorder.release();
  // After release the reader goes back to the queue and must report the overflow as an error whose
  // message contains "overflow".
  EXPECT_TRUE(recorder.wait_for_error("overflow"));
}

// The name lambda labels each instance by Backend::name.
INSTANTIATE_TEST_SUITE_P(Backends, ChangeNotifierTest,
                         ::testing::Values(Backend{"inotify", platform::make_inotify_notifier}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
