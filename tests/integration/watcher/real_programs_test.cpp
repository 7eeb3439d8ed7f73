// Files written into a watched input folder by real programs (tar, mkdir and cp, rsync, a shell
// that keeps its file open), uploaded to the fake server.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "support/fake_server.hpp"
#include "util/guarded.hpp"
#include "watcher/folder_watch.hpp"
#include "watcher_fixture.hpp"

namespace fs = std::filesystem;
using namespace watchertest;
using testsupport::FakeEnginePort;
using testsupport::FakeServer;
using testsupport::write_file;

namespace {

constexpr const char* kApiBase = "/api";  // the hosted flavour: results keep the file's name

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class RealProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in);
    server.serve_demo(kApiBase);
    // Nothing but a notification finds a file in these tests, unless a test asks for scans.
    util::timing().periodic_scan_interval = std::chrono::hours(1);
  }

  void TearDown() override {
    if (engine) {
      auto workflows = workflow_list.lock();
      watcher::stop_watching((*workflows)->front());
    }
    end_engine(engine);
  }

  // Watches the input folder and waits until the initial scan has taken a file of its own, so
  // that what comes after is found by notifications.
  void start(bool recursive = true) {
    watch(recursive);
    ASSERT_TRUE(log.wait_for("initial scan of " + in.string() + ": 1 file(s) considered"));
    ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  }

  // Watches the input folder, with a file there before that some scan takes.
  void watch(bool recursive) {
    engine =
        std::make_shared<FakeEnginePort>(api_client::Session{server.url(), kApiBase, "tok", "c1"});
    std::vector<model::Workflow> list;
    list.emplace_back(folder_config(dir.path(), recursive));
    **workflow_list.lock() = std::move(list);
    write_file(in / "before.jpg", "there before");
    {
      auto workflows = workflow_list.lock();
      watcher::start_watching((*workflows)->front(), engine);
    }
  }

  // The size of every upload so far, by file name.
  std::map<std::string, std::vector<std::uint64_t>> uploads() const {
    std::map<std::string, std::vector<std::uint64_t>> sizes;
    for (const auto& r : server.requests("POST", "/api/v1/process")) {
      for (const auto& part : r.parts) {
        if (part.name == "file") sizes[part.file_name].push_back(part.size);
      }
    }
    return sizes;
  }

  // Waits until `n` runs have finished, so that nothing is left to upload.
  bool wait_finished(std::size_t n) const {
    return engine->wait_for_event("processing-finished", n, std::chrono::seconds(60));
  }

  static void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  ShortTiming timing;
  LogCapture log;
  testsupport::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path source = dir.path() / "source";
  FakeServer server;
  std::shared_ptr<FakeEnginePort> engine;
  util::Guarded<std::vector<model::Workflow>> workflow_list;
};

TEST_F(RealProgramsTest, ATreeUnpackedByTarIsFoundByNotifications) {
  // Three levels of folders, each with files of its own; tar makes each folder and fills it at
  // once, well before a watch can be added for it.
  std::map<std::string, std::uint64_t> expected{{"before.jpg", 12}};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      for (int f = 0; f < 4; ++f) {
        auto name =
            "a" + std::to_string(a) + "-b" + std::to_string(b) + "-" + std::to_string(f) + ".jpg";
        auto folder = source / ("a" + std::to_string(a));
        if (f % 2) folder /= "b" + std::to_string(b);
        if (f == 3) folder /= "c";
        write_file(folder / name, std::string(100 + f, 'x'));
        expected[name] = 100 + f;
      }
    }
  }
  run("tar -cf " + quoted(dir.path() / "tree.tar") + " -C " + quoted(source) + " .");
  start();

  run("tar -xf " + quoted(dir.path() / "tree.tar") + " -C " + quoted(in));
  ASSERT_TRUE(wait_finished(expected.size()));
  std::map<std::string, std::uint64_t> uploaded;
  for (const auto& [name, sizes] : uploads()) {
    EXPECT_EQ(sizes.size(), 1u) << name;
    uploaded[name] = sizes.front();
  }
  EXPECT_EQ(uploaded, expected);
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "a2" / "b2" / "c" / "a2-b2-3.jpg"));
  EXPECT_FALSE(log.contains("periodic scan"));
}

TEST_F(RealProgramsTest, TheFirstFileInAFolderMadeAMomentEarlierIsFound) {
  write_file(source / "photo.jpg", "pixels");
  start();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    auto folder = in / ("try" + std::to_string(i)) / "x" / "y";
    auto name = "photo" + std::to_string(i) + ".jpg";
    run("mkdir -p " + quoted(folder) + " && cp " + quoted(source / "photo.jpg") + " " +
        quoted(folder / name));
    ASSERT_TRUE(wait_finished(i + 2));
    EXPECT_EQ(uploads()[name], std::vector<std::uint64_t>{6});
  }
}

TEST_F(RealProgramsTest, RsyncIsUploadedOnceUnderTheFinalNameOnly) {
  write_file(source / "one.jpg", std::string(5000, '1'));
  write_file(source / "sub" / "two.jpg", std::string(7000, '2'));
  write_file(source / "sub" / "deeper" / "three.jpg", std::string(9000, '3'));
  start();
  run("rsync -a " + quoted(source) + "/ " + quoted(in) + "/");
  ASSERT_TRUE(wait_finished(4));
  using Sizes = std::vector<std::uint64_t>;
  EXPECT_EQ(
      uploads(),
      (std::map<std::string, Sizes>{
          {"before.jpg", {12}}, {"one.jpg", {5000}}, {"two.jpg", {7000}}, {"three.jpg", {9000}}}));
}

// A shell that writes 64 KiB, keeps the file open until told to go on, then writes 64 KiB more.
class PausingWriter {
 public:
  explicit PausingWriter(const fs::path& path) {
    std::string command = "exec 3>'" + path.string() +
                          "'; head -c 65536 /dev/zero >&3; read line; head -c 65536 /dev/zero >&3";
    pipe_ = ::popen(command.c_str(), "w");
  }
  ~PausingWriter() { finish(); }
  bool started() const { return pipe_ != nullptr; }
  // Lets it write the rest and close the file; answers its exit status.
  int finish() {
    if (!pipe_) return -1;
    std::fputs("go on\n", pipe_);
    return ::pclose(std::exchange(pipe_, nullptr));
  }

 private:
  FILE* pipe_ = nullptr;
};

bool wait_for_size(const fs::path& path, std::uintmax_t size) {
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (fs::file_size(path, ec) == size) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(RealProgramsTest, AFileHeldOpenByItsWriterWaitsForTheClose) {
  start();
  auto path = in / "download.bin";
  PausingWriter writer(path);
  ASSERT_TRUE(writer.started());
  ASSERT_TRUE(wait_for_size(path, 65536));
  // Setting its times is notified while the shell still holds it. Notifications are handled in
  // order, so once the file written after that is done, the held one was looked at with its size
  // steady, and left.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
  write_file(in / "after.jpg", "x");
  ASSERT_TRUE(wait_finished(2));
  EXPECT_EQ(uploads().count("download.bin"), 0u);

  EXPECT_EQ(writer.finish(), 0);  // the close is what takes it up: no scan runs
  ASSERT_TRUE(wait_finished(3));
  EXPECT_EQ(uploads()["download.bin"], std::vector<std::uint64_t>{131072});
  EXPECT_EQ(fs::file_size(dir.path() / "out" / "download.bin"), 131072u);
}

TEST_F(RealProgramsTest, AHeldFileIsPassedOverByScansUntilItIsClosed) {
  util::timing().periodic_scan_interval = 30ms;
  // A periodic scan may take the file there before, and end its run, before the initial scan
  // lists the folder: then the initial scan finds nothing and says nothing.
  watch(false);
  ASSERT_TRUE(engine->wait_for_event("processing-finished", 1));
  auto path = in / "download.bin";
  PausingWriter writer(path);
  ASSERT_TRUE(writer.started());
  ASSERT_TRUE(wait_for_size(path, 65536));
  // Each scan meets it with its size steady past the stability wait, and leaves it. The first
  // scan counted may have begun before the file was there.
  const std::string considered =
      "periodic scan of " + in.string() + ": 1 file(s) considered (recursive=false)";
  const auto enough = log.count(considered) + 4;
  for (int i = 0; i < 1000 && log.count(considered) < enough; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(log.count(considered), enough);
  EXPECT_EQ(uploads().count("download.bin"), 0u);

  EXPECT_EQ(writer.finish(), 0);
  ASSERT_TRUE(wait_finished(2));
  EXPECT_EQ(uploads()["download.bin"], std::vector<std::uint64_t>{131072});
}

}  // namespace
