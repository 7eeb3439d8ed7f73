/*
 * Tests the workflow commands on a fake app under a temporary home. Creating a workflow makes its
 * folders, starts watching and writes workflows.json, while toggling and deleting update both the
 * running list and that file. A failed write of the file is answered and undoes the change, a
 * folder layout that would hand a workflow its own files again is refused before anything is made,
 * and a poisoned workflows lock is answered by every command. Each test ends by stopping the
 * watchers and waiting until the fake app is released.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/engine_port_adapter.hpp"
#include "app/workflow_commands.hpp"
#include "app/workflows_file.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"
#include "watcher/folder_watch.hpp"
#include "watcher/workflow_watch.hpp"

namespace {

namespace fs = std::filesystem;
using model::WorkflowConfig;

class WorkflowCommands : public ::testing::Test {
 protected:
  // Each folder lies under the temporary home in a folder named after the id, so workflows with
  // different ids never share folders, while equal ids share them.
  WorkflowConfig config(const std::string& id, bool active = true) {
    WorkflowConfig c;
    c.id = id;
    c.name = "Flow " + id;
    c.channel_name = "ch";
    c.folder_in = (home.home() / id / "in").string();
    c.folder_out = (home.home() / id / "out").string();
    c.folder_originals = (home.home() / id / "orig").string();
    c.folder_error = (home.home() / id / "err").string();
    c.active = active;
    return c;
  }
  std::string stored() { return testsupport::read_file(app::workflows_file_path()); }

  // The watcher threads hold the app; it must not end on one of them after the test.
  void TearDown() override {
    // The lock result is tested before use, so a test that leaves the lock poisoned skips this
    // cleanup.
    if (auto list = state.workflows.lock()) {
      for (auto& w : **list) {
        if (watcher::is_watching(w)) watcher::stop_watching(w);
      }
    }
    // The port holds the fake app, so it is dropped before waiting for the fake to be released.
    port.reset();
    EXPECT_TRUE(testsupport::wait_until_released(fake));
  }

  testsupport::TempHome home;
  // Members are set up in the order written, and the fake comes first because state and port are
  // taken from it.
  std::shared_ptr<testsupport::FakeApp> fake = std::make_shared<testsupport::FakeApp>();
  model::AppState& state = fake->state();
  watcher::EnginePortPtr port = fake->engine_port(fake);
};

TEST_F(WorkflowCommands, CreateMakesFoldersStartsWatchingAndStores) {
  auto c = config("a", /*active=*/false);
  auto created = app::create_workflow(state, port, c);
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::is_directory(c.folder_in));
  EXPECT_TRUE(fs::is_directory(c.folder_out));
  EXPECT_TRUE(fs::is_directory(c.folder_error));
  EXPECT_FALSE(fs::exists(c.folder_originals));  // keepOriginals false

  // Always started: running although stored inactive; the first toggle pauses it.
  EXPECT_TRUE(app::get_workflow_status(state, "a").value()->active);
  // get_workflows reports the stored flag, which stays false, while the status shows the workflow
  // running.
  EXPECT_FALSE(app::get_workflows(state).value().at(0).active);
  auto paused = app::toggle_workflow(state, port, "a");
  ASSERT_TRUE(paused);
  EXPECT_FALSE(paused->active);
  // The pause is written to workflows.json at once.
  EXPECT_NE(stored().find("\"active\": false"), std::string::npos);

  auto resumed = app::toggle_workflow(state, port, "a");
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->active);
  EXPECT_TRUE(app::get_workflows(state).value().at(0).active);
  EXPECT_NE(stored().find("\"active\": true"), std::string::npos);
  app::delete_workflow(state, "a");
}

TEST_F(WorkflowCommands, KeptOriginalsGetTheirFolder) {
  auto c = config("k");
  c.keep_originals = true;
  ASSERT_TRUE(app::create_workflow(state, port, c));
  EXPECT_TRUE(fs::is_directory(c.folder_originals));
  app::delete_workflow(state, "k");
}

TEST_F(WorkflowCommands, FolderThatCannotBeCreatedStopsCreation) {
  auto c = config("f");
  // A plain file stands where the output folder's parent must be, so that folder cannot be made.
  testsupport::write_file(home.home() / "f" / "blocker", "x");
  c.folder_out = (home.home() / "f" / "blocker" / "out").string();
  auto created = app::create_workflow(state, port, c);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find(" (os error "), std::string::npos) << created.error();
  // The input folder, made before the failure, stays; the error folder is not made, and nothing is
  // listed or written.
  EXPECT_TRUE(fs::is_directory(c.folder_in));
  EXPECT_FALSE(fs::exists(c.folder_error));
  EXPECT_TRUE(app::get_workflows(state).value().empty());
  EXPECT_FALSE(fs::exists(app::workflows_file_path()));
}

TEST_F(WorkflowCommands, AFailedWriteOfTheWorkflowsFileIsAnswered) {
  ASSERT_TRUE(app::create_workflow(state, port, config("a")));
  fs::remove(app::workflows_file_path());
  // With a folder at the file's path, every write of workflows.json fails with the system's
  // message.
  fs::create_directories(app::workflows_file_path());  // a folder in the file's way
  const std::string failure = "Is a directory (os error 21)";

  // a workflow that would be gone at the next start is not created
  EXPECT_EQ(app::create_workflow(state, port, config("b")), std::unexpected(failure));
  ASSERT_EQ(app::get_workflows(state).value().size(), 1u);
  EXPECT_EQ(app::get_workflow_status(state, "b").value(), std::nullopt);

  // A toggle and a delete of the stored workflow fail in the same way.
  EXPECT_EQ(app::toggle_workflow(state, port, "a"), std::unexpected(failure));
  EXPECT_EQ(app::delete_workflow(state, "a"), std::unexpected(failure));
}

// When workflows.json cannot be written, a toggle or a delete answers the failure and leaves
// everything as it was: the stored and running flags, the list and its order, the watchers.
TEST_F(WorkflowCommands, AFailedWriteUndoesTheToggleOrDelete) {
  // Ids need not be unique: "b" is created twice, and the list keeps the order of creation.
  for (const char* id : {"a", "b", "c", "b"})
    ASSERT_TRUE(app::create_workflow(state, port, config(id)));
  ASSERT_TRUE(app::toggle_workflow(state, port, "c"));  // paused
  // A snapshot of the stored text, the running flags and the watcher objects. Comparing watchers
  // by pointer shows whether a watch was replaced, not just whether one runs.
  struct Seen {
    std::string stored;
    std::vector<bool> running;
    std::vector<std::shared_ptr<watcher::FolderWatch>> watchers;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [&] {
    Seen s;
    auto list = state.workflows.lock();
    s.stored = app::workflows_file_text(**list);
    for (auto& w : **list) {
      s.running.push_back(w.status.active);
      // A workflow without a watch counts as null.
      s.watchers.push_back(w.watch ? w.watch->running : nullptr);
    }
    return s;
  };
  const Seen before = seen();
  // The first workflow is watched, and the third, which is paused, has no watcher.
  ASSERT_NE(before.watchers[0], nullptr);
  ASSERT_EQ(before.watchers[2], nullptr);
  fs::remove(app::workflows_file_path());
  fs::create_directories(app::workflows_file_path());
  const auto failure = std::unexpected(std::string("Is a directory (os error 21)"));

  EXPECT_EQ(app::toggle_workflow(state, port, "a"), failure);  // a pause
  EXPECT_TRUE(seen() == before);
  EXPECT_EQ(app::toggle_workflow(state, port, "c"), failure);  // a resume
  EXPECT_TRUE(seen() == before);
  EXPECT_EQ(app::delete_workflow(state, "b"), failure);  // both of that id
  EXPECT_TRUE(seen() == before);
  EXPECT_EQ(app::delete_workflow(state, "a"), failure);
  EXPECT_TRUE(seen() == before);

  // Once the file can be written again, the same commands go through.
  fs::remove(app::workflows_file_path());
  // Once the file path is free, "a" is paused and both "b" entries go, leaving "a" and "c" in
  // their order.
  EXPECT_FALSE(app::toggle_workflow(state, port, "a").value().active);
  EXPECT_TRUE(app::delete_workflow(state, "b"));
  auto left = app::get_workflows(state).value();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, "a");
  EXPECT_EQ(left[1].id, "c");
}

// How a folder text may name a folder: each spelling names the same one.
enum class Spelling { Plain, TrailingSlash, DotDot, ThroughLink, ThroughBindMount };

// Spells a folder below root in one of five ways. For root/in, DotDot gives root/elsewhere/../in,
// ThroughLink gives root/link/in and ThroughBindMount gives root.bound/in.
std::string spelled(const fs::path& folder, Spelling spelling, const fs::path& root) {
  switch (spelling) {
    case Spelling::Plain:
      return folder.string();
    case Spelling::TrailingSlash:
      return folder.string() + "/";
    case Spelling::DotDot:
      return (folder.parent_path() / "elsewhere" / ".." / folder.filename()).string();
    case Spelling::ThroughLink:  // root/link leads to root
      return (root / "link" / folder.lexically_relative(root)).string();
    case Spelling::ThroughBindMount:  // root.bound shows root
      return (fs::path(root.string() + ".bound") / folder.lexically_relative(root)).string();
  }
  // Not reached for any listed spelling; it gives the function a return after the switch.
  return {};
}

// A layout that hands a workflow its own files again. `before` are the workflows made first;
// `faulty` sets the new workflow's folders, spelling the one that closes the loop.
struct FeedingLayout {
  const char* name;
  std::vector<std::pair<const char*, const char*>> before;  // input, output below the root
  // Sets the new workflow's folders, and the callback spells a path below the root in the spelling
  // under test.
  std::function<void(WorkflowConfig&, const std::function<std::string(const char*)>&)> faulty;
  // The exact error create_workflow must answer.
  const char* text;
};

const FeedingLayout kFeedingLayouts[] = {
    {"OutputIsInput",
     {},
     [](auto& c, auto s) { c.folder_out = s("in"); },
     "The output folder is the input folder"},
    {"OutputInsideRecursiveInput",
     {},
     [](auto& c, auto s) {
       c.recursive = true;
       c.folder_out = s("in/done");
     },
     "The output folder lies inside the input folder, whose subfolders are watched"},
    {"KeptOriginalsInsideRecursiveInput",
     {},
     [](auto& c, auto s) {
       c.recursive = true;
       c.keep_originals = true;
       c.folder_originals = s("in/kept");
     },
     "The originals folder lies inside the input folder, whose subfolders are watched"},
    {"ErrorInsideRecursiveInput",
     {},
     [](auto& c, auto s) {
       c.recursive = true;
       c.folder_error = s("in/failed");
     },
     "The error folder lies inside the input folder, whose subfolders are watched"},
    {"KeptOriginalsAreTheOutput",
     {},
     [](auto& c, auto s) {
       c.keep_originals = true;
       c.folder_originals = s("out");
     },
     "The originals folder is the output folder"},
    {"ErrorIsTheOutput",
     {},
     [](auto& c, auto s) { c.folder_error = s("out"); },
     "The error folder is the output folder"},
    {"ErrorIsTheKeptOriginals",
     {},
     [](auto& c, auto s) {
       c.keep_originals = true;
       c.folder_error = s("orig");
     },
     "The originals folder is the error folder"},
    {"TwoWorkflowsFeedEachOther",
     {{"a-in", "a-out"}},
     [](auto& c, auto s) {
       // The new workflow reads what the first writes and writes what the first reads. "Flow 0" is
       // the name the test loop gives the first earlier workflow.
       c.folder_in = s("a-out");
       c.folder_out = s("a-in");
     },
     "The output folder is the input folder of workflow \"Flow 0\", whose output folder is this "
     "input folder"},
    {"ThreeWorkflowsFeedEachOther",
     {{"1", "2"}, {"2", "3"}},
     [](auto& c, auto s) {
       // Files go from 1 to 2 and from 2 to 3, and the new workflow closes the loop from 3 back to
       // 1.
       c.folder_in = s("3");
       c.folder_out = s("1");
     },
     "The output folder is the input folder of workflow \"Flow 0\", whose files lead back to "
     "this input folder"},
    {"TwoWorkflowsFeedEachOtherThroughMirroredSubfolders",
     {{"out/sub", "in/sub"}},
     [](auto& c, auto s) {
       // The new workflow writes into out, which holds out/sub, the first workflow's input. That
       // workflow writes into in/sub, which lies inside the new workflow's watched input.
       c.recursive = true;
       c.folder_in = s("in");
       c.folder_out = s("out");
     },
     "The output folder holds the input folder of workflow \"Flow 0\", whose output folder lies "
     "inside this input folder"},
};

// Every layout of the table, each way of spelling it: refused before anything is made, stored
// or watched.
TEST_F(WorkflowCommands, ALayoutThatFeedsItselfIsRefusedAndNothingIsMade) {
  // Counts cases, so each case gets its own root and its earlier workflows get their own ids.
  int n = 0;
  for (const auto& layout : kFeedingLayouts) {
    for (auto spelling : {Spelling::Plain, Spelling::TrailingSlash, Spelling::DotDot,
                          Spelling::ThroughLink, Spelling::ThroughBindMount}) {
      SCOPED_TRACE(std::string(layout.name) + " spelling " +
                   std::to_string(static_cast<int>(spelling)));
      const fs::path root = home.home() / ("layout" + std::to_string(n++));
      fs::create_directories(root);
      // The link inside root leads back to root, so paths through it name the same folders.
      fs::create_directory_symlink(root, root / "link");
      const fs::path bound = root.string() + ".bound";
      fs::create_directories(bound);
      struct Unmount {
        fs::path at;
        // Detaches the bind mount when the case ends, however it ends; where no mount was made,
        // the call fails and the failure is ignored.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
      } unmount{bound};
      if (spelling == Spelling::ThroughBindMount &&
          ::mount(root.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        continue;  // no right to make a bind mount here
      }
      for (std::size_t i = 0; i < layout.before.size(); ++i) {
        // n was already raised for this case, so these ids differ from those of every earlier
        // case, whose workflows stay in the list.
        auto c = config("before" + std::to_string(n) + "-" + std::to_string(i));
        c.name = "Flow " + std::to_string(i);
        c.folder_in = (root / layout.before[i].first).string();
        c.folder_out = (root / layout.before[i].second).string();
        ASSERT_TRUE(app::create_workflow(state, port, c));
      }
      auto c = config("new");
      // Moves each of the new workflow's folders straight below the root, keeping its last name:
      // in, out, orig and err.
      for (auto* folder : {&c.folder_in, &c.folder_out, &c.folder_originals, &c.folder_error}) {
        *folder = (root / fs::path(*folder).filename()).string();
      }
      layout.faulty(c, [&](const char* below) { return spelled(root / below, spelling, root); });
      // Folders that do not exist yet must still be missing after the refusal.
      std::vector<fs::path> absent;
      for (const auto* folder :
           {&c.folder_in, &c.folder_out, &c.folder_originals, &c.folder_error}) {
        if (!fs::exists(*folder)) absent.emplace_back(*folder);
      }
      // Earlier cases leave workflows behind, so the checks compare against counts taken just
      // before the call.
      const auto listed = app::get_workflows(state).value().size();
      const std::string file = fs::exists(app::workflows_file_path()) ? stored() : "";
      // These are the inotify watches of this process before the call, and a refusal must add
      // none.
      const auto watches = testsupport::inotify_watches("/proc/self");

      EXPECT_EQ(app::create_workflow(state, port, c), std::unexpected(std::string(layout.text)));
      for (const auto& folder : absent) EXPECT_FALSE(fs::exists(folder)) << folder;
      EXPECT_EQ(app::get_workflows(state).value().size(), listed);
      EXPECT_EQ(fs::exists(app::workflows_file_path()) ? stored() : "", file);
      EXPECT_EQ(testsupport::inotify_watches("/proc/self"), watches);
    }
  }
}

// The wizard's four sibling folders, a chain, two workflows on one input, an output folder in a
// flat input, kept-originals folder texts that keep nothing, and empty folder texts.
TEST_F(WorkflowCommands, LayoutsThatFeedNothingBackAreCreated) {
  const fs::path root = home.home() / "fine";
  auto wizard = config("wizard");
  wizard.recursive = true;
  wizard.keep_originals = true;
  auto chain_first = config("chain-first");
  auto chain_second = config("chain-second");
  // A chain: the second workflow reads what the first writes, with nothing leading back.
  chain_second.folder_in = chain_first.folder_out;
  auto same_input = config("same-input");
  same_input.folder_in = chain_first.folder_in;
  auto into_subfolder = config("into-subfolder");  // fed by a subfolder of a recursive output
  into_subfolder.folder_in = wizard.folder_out + "/portraits";
  auto flat = config("flat");
  // An output inside a flat input is accepted, because subfolders of that input are not watched.
  flat.folder_out = flat.folder_in + "/done";
  auto nothing_kept = config("nothing-kept");
  // keep_originals is not set here, so an originals folder equal to the output keeps nothing and
  // feeds nothing.
  nothing_kept.folder_originals = nothing_kept.folder_out;
  auto empty = config("empty");
  // Empty folder texts name no folder and so take part in no loop.
  empty.folder_out.clear();
  empty.folder_error.clear();
  for (const auto& c :
       {wizard, into_subfolder, chain_first, chain_second, same_input, flat, nothing_kept, empty}) {
    auto created = app::create_workflow(state, port, c);
    EXPECT_TRUE(created) << c.id << ": " << created.error();
  }
  // All eight are listed, so none was refused.
  EXPECT_EQ(app::get_workflows(state).value().size(), 8u);
}

TEST_F(WorkflowCommands, AStoredWorkflowThatFeedsItselfIsNotWatchedOnResume) {
  // It is stored inactive with its output equal to its input, a layout that create_workflow
  // refuses.
  auto c = config("stored", /*active=*/false);
  c.folder_out = c.folder_in;
  fs::create_directories(c.folder_in);
  {
    auto list = state.workflows.lock();
    (*list)->emplace_back(c);
  }
  const auto watches = testsupport::inotify_watches("/proc/self");
  // The resume itself succeeds, and only the watch is left out.
  ASSERT_TRUE(app::toggle_workflow(state, port, "stored"));
  auto list = state.workflows.lock();
  EXPECT_FALSE(watcher::is_watching((*list)->front()));
  EXPECT_EQ(testsupport::inotify_watches("/proc/self"), watches);
}

TEST_F(WorkflowCommands, UnknownIds) {
  EXPECT_TRUE(app::get_workflows(state).value().empty());
  // An unknown id has no status and an empty activity list, rather than an error.
  EXPECT_FALSE(app::get_workflow_status(state, "x").value().has_value());
  EXPECT_TRUE(app::get_workflow_activity(state, "x").value().empty());
  auto toggled = app::toggle_workflow(state, port, "x");
  ASSERT_FALSE(toggled);
  EXPECT_EQ(toggled.error(), "Workflow not found");
  EXPECT_FALSE(fs::exists(app::workflows_file_path()));  // nothing written
  // Deleting an unknown id still rewrites the file with the unchanged list.
  EXPECT_TRUE(app::delete_workflow(state, "x"));
  // The file then holds the empty list.
  EXPECT_EQ(stored(), "[]");
}

TEST_F(WorkflowCommands, DeleteRemovesEveryWorkflowWithTheId) {
  ASSERT_TRUE(app::create_workflow(state, port, config("d")));
  ASSERT_TRUE(app::create_workflow(state, port, config("e")));
  ASSERT_TRUE(app::create_workflow(state, port, config("d")));
  // Both workflows with id "d" go, and "e" stays.
  ASSERT_TRUE(app::delete_workflow(state, "d"));
  auto list = app::get_workflows(state).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "e");
  app::delete_workflow(state, "e");
}

TEST_F(WorkflowCommands, PoisonedLockIsAnsweredByEveryCommand) {
  // The lock is poisoned on another thread, and the join ensures it is poisoned before any command
  // runs.
  std::thread([&] {
    try {
      auto guard = state.workflows.lock();
      throw std::runtime_error("fails inside");
    } catch (...) {
    }
  }).join();
  // Every command, whether it reads or changes, answers this same text.
  const std::string text = "poisoned lock: another task failed inside";
  EXPECT_EQ(app::get_workflows(state).error(), text);
  EXPECT_EQ(app::create_workflow(state, port, config("p")).error(), text);
  EXPECT_EQ(app::delete_workflow(state, "p").error(), text);
  EXPECT_EQ(app::toggle_workflow(state, port, "p").error(), text);
  EXPECT_EQ(app::get_workflow_status(state, "p").error(), text);
  EXPECT_EQ(app::get_workflow_activity(state, "p").error(), text);
}

}  // namespace
