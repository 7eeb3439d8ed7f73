// Layouts that would hand a workflow its own files again: a stored workflow that feeds itself is
// not watched, and a recursive scan walks each folder once, whatever links its input holds.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <map>

#include "support/fake_server.hpp"
#include "util/guarded.hpp"
#include "watcher/folder_watch.hpp"
#include "watcher_fixture.hpp"

namespace fs = std::filesystem;
using namespace watchertest;
using testsupport::FakeEnginePort;
using testsupport::FakeServer;
using testsupport::Reply;
using testsupport::write_file;

namespace {

constexpr const char* kOnPrem = "/webadmin/api";

// Every job stays pending until the test ends, so every file stays where it was found: a second
// path to one file would be claimed as a file of its own.
class FeedingLayouts : public ::testing::Test {
 protected:
  FeedingLayouts() {
    util::timing().periodic_scan_interval = 100ms;
    server.on("POST", std::string(kOnPrem) + "/jobs/submit",
              Reply::json(R"({"data":[{"jobID":5}]})"));
    server.on("GET", std::string(kOnPrem) + "/jobs",
              [pending = pending](const testsupport::RecordedRequest&) {
                return Reply::json(
                    *pending ? R"({"data":[{"jobID":5,"ready":false}]})"
                             : R"({"data":[{"jobID":5,"ready":true,"imageName":"result.jpg"}]})");
              });
    server.on("GET", std::string(kOnPrem) + "/jobs/5/image", Reply::text("RESULT!"));
    server.on("DELETE", std::string(kOnPrem) + "/jobs/5", Reply::json("{}"));
  }

  void TearDown() override {
    *pending = false;
    if (auto workflows = workflow_list.lock()) {
      for (auto& w : **workflows) watcher::stop_watching(w);
    }
    end_engine(engine);
  }

  // Starts every workflow, as the program does at its start.
  void start(std::vector<model::WorkflowConfig> configs) {
    engine =
        std::make_shared<FakeEnginePort>(api_client::Session{server.url(), kOnPrem, "tok", "c1"});
    auto workflows = workflow_list.lock();
    for (const auto& c : configs) (*workflows)->emplace_back(c);
    for (auto& w : **workflows) {
      std::vector<model::WorkflowConfig> others;
      for (auto& other : **workflows) {
        if (&other != &w) others.push_back(other.config);
      }
      watcher::start_watching(w, engine, others);
    }
  }

  bool watching(std::size_t i) {
    auto workflows = workflow_list.lock();
    return watcher::is_watching((**workflows)[i]);
  }

  // The uploaded file names, each with its number of uploads.
  std::map<std::string, int> uploaded() const {
    std::map<std::string, int> names;
    for (const auto& r : server.requests("POST", std::string(kOnPrem) + "/jobs/submit")) {
      for (const auto& part : r.parts) {
        if (!part.file_name.empty()) ++names[part.file_name];
      }
    }
    return names;
  }

  bool uploads_reach(std::size_t n) const {
    auto end = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (server.requests("POST", std::string(kOnPrem) + "/jobs/submit").size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Until a whole periodic scan of `folder` has run after its initial scan.
  bool scanned_twice(const fs::path& folder) {
    if (!log.wait_for("initial scan of " + folder.string() + ": ")) return false;
    auto periodic = [&] {
      std::size_t n = 0;
      for (const auto& l : log.lines())
        n += l.text.starts_with("periodic scan of " + folder.string());
      return n;
    };
    const auto before = periodic();
    auto end = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (periodic() <= before) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  ShortTiming timing;
  LogCapture log;
  testsupport::TempDir dir;
  FakeServer server;
  std::shared_ptr<std::atomic<bool>> pending = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<FakeEnginePort> engine;
  util::Guarded<std::vector<model::Workflow>> workflow_list;
};

model::WorkflowConfig workflow(const fs::path& root, const std::string& name, bool recursive) {
  auto c = folder_config(root, recursive);
  c.id = name;
  c.name = name;
  c.keep_originals = true;
  for (const auto* folder : {&c.folder_in, &c.folder_out, &c.folder_originals, &c.folder_error}) {
    fs::create_directories(*folder);
  }
  return c;
}

// Stored by hand or by an earlier version: a workflow whose output is its input, and two that
// feed each other, are not watched; a file put into them is not uploaded while a sound workflow
// beside them goes on.
TEST_F(FeedingLayouts, AStoredWorkflowThatFeedsItselfIsNotWatched) {
  auto itself = workflow(dir.path() / "itself", "Itself", false);
  itself.folder_out = itself.folder_in;
  auto a = workflow(dir.path() / "a", "A", true);
  auto b = workflow(dir.path() / "b", "B", true);
  a.folder_out = b.folder_in;
  b.folder_error = a.folder_in + "/failed";
  auto sound = workflow(dir.path() / "sound", "Sound", false);
  write_file(fs::path(itself.folder_in) / "before.jpg", "x");
  start({itself, a, b, sound});

  EXPECT_TRUE(log.has(spdlog::level::err, "Failed to watch " + itself.folder_in +
                                              ": The output folder is the input folder"));
  EXPECT_TRUE(log.has(spdlog::level::err,
                      "Failed to watch " + a.folder_in +
                          ": The output folder is the input folder of workflow \"B\", whose "
                          "error folder lies inside this input folder"));
  EXPECT_TRUE(log.has(spdlog::level::err,
                      "Failed to watch " + b.folder_in +
                          ": The error folder lies inside the input folder of workflow \"A\", "
                          "whose output folder is this input folder"));
  for (std::size_t i : {0, 1, 2}) EXPECT_FALSE(watching(i)) << i;
  ASSERT_TRUE(watching(3));

  for (const auto& c : {itself, a, b}) write_file(fs::path(c.folder_in) / "put.jpg", "x");
  write_file(fs::path(sound.folder_in) / "sound.jpg", "x");
  ASSERT_TRUE(engine->wait_for_event("processing-started"));
  ASSERT_TRUE(scanned_twice(sound.folder_in));
  EXPECT_EQ(log.count("Processing file: \"" + (fs::path(sound.folder_in) / "sound.jpg").string() +
                      "\" (relativeSubdir=\"\")"),
            1u);
  auto started = engine->events();
  EXPECT_EQ(std::count_if(started.begin(), started.end(),
                          [](const auto& e) { return e.name == "processing-started"; }),
            1);
}

// A bind mount of the input folder inside itself is a folder met twice: the scan and the notifier
// pass over it, so each file is uploaded once and the tree's watches stay two.
TEST_F(FeedingLayouts, ABindMountOfTheInputInsideItIsWalkedOnce) {
  auto c = workflow(dir.path(), "Bound", true);
  const fs::path in = c.folder_in;
  write_file(in / "top.jpg", "x");
  write_file(in / "sub" / "a.jpg", "x");
  fs::create_directories(in / "bound");
  if (::mount(in.c_str(), (in / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no right to make a bind mount here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{in / "bound"};
  const auto watches = testsupport::inotify_watches("/proc/self");
  start({c});
  EXPECT_EQ(testsupport::inotify_watches("/proc/self"), watches + 2);  // in/ and in/sub/
  ASSERT_TRUE(scanned_twice(in));
  write_file(in / "sub" / "late.jpg", "x");
  ASSERT_TRUE(engine->wait_for_event("processing-started", 3));
  ASSERT_TRUE(scanned_twice(in));
  std::size_t claims = 0;
  for (const auto& l : log.lines()) claims += l.text.starts_with("Processing file: ");
  ASSERT_TRUE(uploads_reach(claims));
  EXPECT_EQ(uploaded(),
            (std::map<std::string, int>{{"top.jpg", 1}, {"a.jpg", 1}, {"late.jpg", 1}}));
  EXPECT_TRUE(log.has(spdlog::level::warn, "Not following \"" + (in / "bound").string() +
                                               "\": its folder is walked already"));
  TearDown();
}

struct LinkLayout {
  const char* name;
  std::vector<std::pair<const char*, const char*>> links;  // below in/, its target as written
  std::vector<const char*> told;                           // the Warn lines' reasons, in order
};

// in/ holds top.jpg and sub/a.jpg; outside/ (beside in/) holds b.jpg.
const LinkLayout kLinkLayouts[] = {
    {"LoopToItself", {{"loop", "."}}, {"it leads back into the input folder"}},
    {"UpToTheWorkflowFolder", {{"up", ".."}}, {"it leads to a folder that holds the input folder"}},
    {"AliasOfASubfolder", {{"alias", "sub"}}, {"it leads back into the input folder"}},
    {"IntoTheOutput", {{"results", "../out"}}, {"it leads into the workflow's output folder"}},
    {"IntoKeptOriginals",
     {{"kept", "../originals/deeper"}},
     {"it leads into the workflow's originals folder"}},
    {"OutTwice", {{"ext", "../outside"}, {"ext2", "../outside"}}, {"its folder is walked already"}},
};

class LinkLayouts : public FeedingLayouts, public ::testing::WithParamInterface<LinkLayout> {};

void PrintTo(const LinkLayout& layout, std::ostream* out) { *out << layout.name; }

TEST_P(LinkLayouts, EachFileIsUploadedOnce) {
  const auto& layout = GetParam();
  auto c = workflow(dir.path(), layout.name, true);
  const fs::path in = c.folder_in;
  write_file(in / "top.jpg", "x");
  write_file(in / "sub" / "a.jpg", "x");
  write_file(dir.path() / "outside" / "b.jpg", "x");
  fs::create_directories(dir.path() / "originals" / "deeper");
  for (const auto& [link, target] : layout.links) fs::create_directory_symlink(target, in / link);
  start({c});
  ASSERT_TRUE(scanned_twice(in));

  std::map<std::string, int> expected{{"top.jpg", 1}, {"a.jpg", 1}};
  if (std::string(layout.name) == "OutTwice") expected["b.jpg"] = 1;
  std::size_t claims = 0;
  for (const auto& l : log.lines()) claims += l.text.starts_with("Processing file: ");
  // What is claimed is uploaded: once every claim has been, the uploads are all there.
  ASSERT_TRUE(uploads_reach(claims));
  EXPECT_EQ(uploaded(), expected);
  std::vector<std::string> told;
  for (const auto& l : log.lines()) {
    if (l.level == spdlog::level::warn && l.text.starts_with("Not following ")) {
      told.push_back(l.text.substr(l.text.find("\": ") + 3));
    }
  }
  EXPECT_EQ(told, std::vector<std::string>(layout.told.begin(), layout.told.end()));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkLayouts, ::testing::ValuesIn(kLinkLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
