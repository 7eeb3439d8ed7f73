#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <thread>

#include "shell/single_instance.hpp"
#include "support/test_support.hpp"
#include "util/timing.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// In the copy of this test program that AStoppedInstanceGetsNoTwin starts: the first instance,
// which notes every launch it takes, in order.
const bool first_instance_copy = [] {
  const char* dir = std::getenv("TAVRELUND_TEST_GUARD_DIR");
  if (!dir) return false;
  const std::filesystem::path folder = dir;
  auto guard = shell::InstanceGuard::acquire(
      shell::instance_socket_path(), {{"first"}, "/"},
      [folder](shell::SecondLaunch l, shell::InstanceGuard::Claim claim) {
        if (!claim()) return;
        auto text = testsupport::read_file(folder / "handled") + l.args.at(1) + "\n";
        testsupport::write_file(folder / "handled", text);
      });
  if (!guard || (*guard)->handed_over()) std::_Exit(3);
  testsupport::write_file(folder / "ready", "");
  for (;;) pause();
}();

using Guard = std::expected<std::unique_ptr<shell::InstanceGuard>, shell::GuardFailure>;
using Kind = shell::GuardFailure::Kind;

class InstanceGuard : public ::testing::Test {
 protected:
  ~InstanceGuard() override { util::timing() = saved_timing; }

  testsupport::TempHome home;
  const util::Timing saved_timing = util::timing();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<shell::SecondLaunch> launches;
  std::vector<shell::InstanceGuard::Claim> unclaimed;

  shell::InstanceGuard::Handler recorder() {
    return [this](shell::SecondLaunch l, shell::InstanceGuard::Claim claim) {
      if (!claim()) return;
      std::lock_guard lock(mutex);
      launches.push_back(std::move(l));
      changed.notify_all();
    };
  }

  // A program whose main thread does not get to the launches: it keeps their claims for later.
  shell::InstanceGuard::Handler holder() {
    return [this](shell::SecondLaunch l, shell::InstanceGuard::Claim claim) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(l));
      unclaimed.push_back(std::move(claim));
      changed.notify_all();
    };
  }

  bool wait_for_launches(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, testsupport::kEventLimit,
                            [&] { return launches.size() >= count; });
  }

  std::vector<std::string> launch_args(std::size_t index) {
    std::lock_guard lock(mutex);
    std::vector<std::string> args;
    for (const auto& l : launches) args.push_back(l.args.at(index));
    return args;
  }
};

TEST_F(InstanceGuard, SecondLaunchHandsOverArgumentsAndFolder) {
  auto path = shell::instance_socket_path();
  EXPECT_EQ(path, home.home() / "run" / "com.tavrelund.connect.sock");
  auto first = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, recorder());
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_FALSE((*first)->handed_over());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = shell::InstanceGuard::acquire(
      path, {{"prog", "tavrelund://connect?server=x", "\xff"}, "/work dir"}, nullptr);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_TRUE((*second)->handed_over());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, testsupport::kEventLimit, [&] { return !launches.empty(); }));
  EXPECT_EQ(launches[0].args.at(1), "tavrelund://connect?server=x");
  EXPECT_EQ(launches[0].args.at(2), "\xef\xbf\xbd");  // invalid UTF-8 replaced on the way
  EXPECT_EQ(launches[0].cwd, "/work dir");
}

TEST_F(InstanceGuard, StaleSocketFileIsTakenOver) {
  auto path = shell::instance_socket_path();
  {
    auto first = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, nullptr);
    ASSERT_TRUE(first);
  }
  testsupport::write_file(path, "");  // left behind by a process that died
  auto again = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, recorder());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE((*again)->handed_over());
}

// A program that is quitting: the launch it is handed meanwhile is refused, even one its handler
// had not claimed yet, and the launcher becomes the first instance once the quitting one is gone.
TEST_F(InstanceGuard, ALaunchDuringTheQuitStartsOnceTheQuittingInstanceIsGone) {
  auto path = shell::instance_socket_path();
  auto quitting = shell::InstanceGuard::acquire(
      path, {{"prog"}, "/"}, [&](shell::SecondLaunch, shell::InstanceGuard::Claim claim) {
        std::lock_guard lock(mutex);
        unclaimed.push_back(std::move(claim));
        changed.notify_all();
      });
  ASSERT_TRUE(quitting) << quitting.error().text;

  std::atomic<bool> returned{false};
  Guard later;
  std::thread launcher([&] {
    later =
        shell::InstanceGuard::acquire(path, {{"prog", "tavrelund://connect?x"}, "/"}, recorder());
    returned = true;
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, testsupport::kEventLimit, [&] { return !unclaimed.empty(); }));
  }
  (*quitting)->refuse_launches();
  EXPECT_FALSE(unclaimed[0]());  // the main thread came too late: the launch is not the program's
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "the launch ended while the quitting instance still held the socket";

  quitting->reset();
  launcher.join();
  ASSERT_TRUE(later) << later.error().text;
  EXPECT_FALSE((*later)->handed_over());
  EXPECT_EQ(unclaimed.size(), 1u);  // asked once; refused at once ever after

  // The new first instance takes the launches from now on.
  auto third = shell::InstanceGuard::acquire(path, {{"prog", "third"}, "/"}, nullptr);
  ASSERT_TRUE(third) << third.error().text;
  EXPECT_TRUE((*third)->handed_over());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, testsupport::kEventLimit, [&] { return !launches.empty(); }));
  EXPECT_EQ(launches[0].args.at(1), "third");
}

// A program that does not claim in time (a busy or hung main thread) keeps the launch queued:
// the launcher ends, nothing runs twice, and the program takes the launch when it gets to it.
TEST_F(InstanceGuard, ALaunchTheProgramDoesNotClaimInTimeStaysQueuedForIt) {
  util::timing().instance_claim_wait = 100ms;
  auto path = shell::instance_socket_path();
  auto busy = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, holder());
  ASSERT_TRUE(busy) << busy.error().text;

  for (const char* arg : {"one", "two"}) {
    auto launch = shell::InstanceGuard::acquire(path, {{"prog", arg}, "/"}, recorder());
    ASSERT_TRUE(launch) << launch.error().text;
    EXPECT_TRUE((*launch)->handed_over()) << arg;
  }
  EXPECT_EQ(launch_args(1), (std::vector<std::string>{"one", "two"}));
  for (auto& claim : unclaimed) EXPECT_TRUE(claim()) << "a late claim still takes the launch";
  EXPECT_EQ(unclaimed.size(), 2u);  // each launch offered once
}

// The launcher's wait for the answer runs out while the program is still claiming: the launch
// is not sent again, so the program handles it once, and the launcher starts nothing.
TEST_F(InstanceGuard, ALaunchWhoseAnswerComesTooLateIsHandledOnce) {
  auto path = shell::instance_socket_path();
  auto slow = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, holder());
  ASSERT_TRUE(slow) << slow.error().text;

  util::timing().instance_reply_wait = 200ms;
  auto late = shell::InstanceGuard::acquire(path, {{"prog", "late"}, "/"}, recorder());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::unanswered);
  EXPECT_EQ(late.error().text,
            "Tavrelund Connect is running but did not answer this launch; no second instance is "
            "started");
  util::timing().instance_reply_wait = saved_timing.instance_reply_wait;
  ASSERT_TRUE(wait_for_launches(1));
  EXPECT_TRUE(unclaimed.at(0)());

  // The guard serves launches in their order: once a later one has come, no copy is on its way.
  std::thread release([&] {
    ASSERT_TRUE(wait_for_launches(2));
    std::lock_guard lock(mutex);
    unclaimed.at(1)();
  });
  auto next = shell::InstanceGuard::acquire(path, {{"prog", "next"}, "/"}, nullptr);
  release.join();
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_TRUE((*next)->handed_over());
  EXPECT_EQ(launch_args(1), (std::vector<std::string>{"late", "next"}));
}

// The whole first process held still (SIGSTOP): its socket still takes connections but nothing
// answers. The launch ends without becoming a second instance, and the first one, once it runs
// again, handles the launch once.
TEST_F(InstanceGuard, AStoppedInstanceGetsNoTwin) {
  auto path = shell::instance_socket_path();
  const auto handled = home.home() / "handled";
  setenv("TAVRELUND_TEST_GUARD_DIR", home.home().c_str(), 1);
  char* argv[] = {const_cast<char*>("first"), nullptr};
  pid_t first = -1;
  const int spawned = posix_spawn(&first, "/proc/self/exe", nullptr, nullptr, argv, environ);
  unsetenv("TAVRELUND_TEST_GUARD_DIR");
  ASSERT_EQ(spawned, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{first};
  const auto until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
  while (!std::filesystem::exists(home.home() / "ready") &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(home.home() / "ready")) << "the first instance did not start";
  ASSERT_EQ(kill(first, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));

  util::timing().instance_reply_wait = 300ms;
  auto twin = shell::InstanceGuard::acquire(path, {{"prog", "while-stopped"}, "/"}, recorder());
  ASSERT_FALSE(twin) << "the launch became an instance beside a stopped one";
  EXPECT_EQ(twin.error().kind, Kind::unanswered);
  util::timing().instance_reply_wait = saved_timing.instance_reply_wait;

  ASSERT_EQ(kill(first, SIGCONT), 0);
  auto next = shell::InstanceGuard::acquire(path, {{"prog", "next"}, "/"}, nullptr);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_TRUE((*next)->handed_over());
  EXPECT_EQ(testsupport::read_file(handled), "while-stopped\nnext\n");
}

// A program that quits and does not end within the wait: the launch ends, and starts no twin.
TEST_F(InstanceGuard, AProgramThatDoesNotEndItsQuitGetsNoTwin) {
  util::timing().instance_quit_wait = 300ms;
  auto path = shell::instance_socket_path();
  auto quitting = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, recorder());
  ASSERT_TRUE(quitting) << quitting.error().text;
  (*quitting)->refuse_launches();
  auto later = shell::InstanceGuard::acquire(path, {{"prog", "later"}, "/"}, recorder());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, Kind::still_quitting);
  EXPECT_EQ(later.error().text,
            "Tavrelund Connect is still quitting; no second instance is started");
  EXPECT_TRUE(launch_args(1).empty());
}

// Two first launches at once, with the replacing of the stale socket file slowed down: one binds,
// the other hands its launch over to it.
TEST_F(InstanceGuard, TwoFirstLaunchesAtOnceMakeOneInstance) {
  util::timing().instance_bind_delay = 300ms;
  auto path = shell::instance_socket_path();
  testsupport::write_file(path, "");  // left behind by a process that died
  std::latch start(2);
  Guard guards[2];
  std::thread launchers[2];
  for (int i = 0; i < 2; ++i) {
    launchers[i] = std::thread([&, i] {
      start.arrive_and_wait();
      guards[i] = shell::InstanceGuard::acquire(
          path, {{"prog", "launch " + std::to_string(i)}, "/"}, recorder());
    });
  }
  for (auto& t : launchers) t.join();
  ASSERT_TRUE(guards[0]) << guards[0].error().text;
  ASSERT_TRUE(guards[1]) << guards[1].error().text;
  EXPECT_NE((*guards[0])->handed_over(), (*guards[1])->handed_over()) << "two instances run";
  const int second = (*guards[0])->handed_over() ? 0 : 1;
  ASSERT_TRUE(wait_for_launches(1));
  EXPECT_EQ(launch_args(1), std::vector<std::string>{"launch " + std::to_string(second)});

  struct stat st {};
  ASSERT_EQ(stat((path.string() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
