#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/single_instance.hpp"
#include "support/test_support.hpp"
#include "util/timing.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// In the copies of this test program that the tests start as a first instance of their own: the
// first instance, which notes every launch it takes, in order.
const bool first_instance_copy = [] {
  const char* dir = std::getenv("TAVRELUND_TEST_GUARD_DIR");
  if (!dir) return false;
  const std::filesystem::path folder = dir;
  auto guard = shell::InstanceGuard::acquire(
      shell::instance_places().value(), {{"first"}, "/"},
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

// Ends a child process, stopped or not.
struct Reaper {
  pid_t pid = -1;
  ~Reaper() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Sets (or, with nothing, unsets) environment variables; the TempHome puts them back.
using Environment = std::vector<std::pair<const char*, std::optional<std::string>>>;
void apply(const Environment& environment) {
  for (const auto& [name, value] : environment) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
}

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

  // Starts a copy of this program in the current environment as the first instance; it notes the
  // launches it takes in `notes`/handled. The copy's pid, -1 when it did not become the first.
  pid_t start_first_copy(const std::filesystem::path& notes) {
    std::filesystem::create_directories(notes);
    setenv("TAVRELUND_TEST_GUARD_DIR", notes.c_str(), 1);
    char* argv[] = {const_cast<char*>("first"), nullptr};
    pid_t first = -1;
    const int spawned = posix_spawn(&first, "/proc/self/exe", nullptr, nullptr, argv, environ);
    unsetenv("TAVRELUND_TEST_GUARD_DIR");
    if (spawned != 0) return -1;
    const auto until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (!std::filesystem::exists(notes / "ready") && std::chrono::steady_clock::now() < until) {
      if (waitpid(first, nullptr, WNOHANG) == first) return -1;
      std::this_thread::sleep_for(10ms);
    }
    if (std::filesystem::exists(notes / "ready")) return first;
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    return -1;
  }

  std::vector<std::string> launch_args(std::size_t index) {
    std::lock_guard lock(mutex);
    std::vector<std::string> args;
    for (const auto& l : launches) args.push_back(l.args.at(index));
    return args;
  }
};

TEST_F(InstanceGuard, SecondLaunchHandsOverArgumentsAndFolder) {
  auto path = shell::instance_places().value();
  EXPECT_EQ(path.config_folder, home.config_dir());
  const mode_t saved_mask = umask(0);
  auto first = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, recorder());
  umask(saved_mask);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_FALSE((*first)->handed_over());
  EXPECT_TRUE((*first)->no_hand_over().empty()) << (*first)->no_hand_over();
  EXPECT_EQ((*first)->socket().parent_path(), home.home() / "run");
  // Owner-only whatever the umask: the folders the guard made, its lock file and its socket.
  for (const auto& [file, mode] : {std::pair{home.home() / ".config", 0700u},
                                   {home.config_dir(), 0700u},
                                   {shell::instance_lock_path(home.config_dir()), 0600u},
                                   {(*first)->socket(), 0600u}}) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, mode) << file;
  }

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
  auto path = shell::instance_places().value();
  std::filesystem::path socket;
  {
    auto first = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, nullptr);
    ASSERT_TRUE(first);
    socket = (*first)->socket();
  }
  testsupport::write_file(socket, "");  // left behind by a process that died
  auto again = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, recorder());
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE((*again)->handed_over());
}

// A program that is quitting: the launch it is handed meanwhile is refused, even one its handler
// had not claimed yet, and the launcher becomes the first instance once the quitting one is gone.
TEST_F(InstanceGuard, ALaunchDuringTheQuitStartsOnceTheQuittingInstanceIsGone) {
  auto path = shell::instance_places().value();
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
  auto path = shell::instance_places().value();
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
  auto path = shell::instance_places().value();
  auto slow = shell::InstanceGuard::acquire(path, {{"prog"}, "/"}, holder());
  ASSERT_TRUE(slow) << slow.error().text;

  util::timing().instance_reply_wait = 200ms;
  auto late = shell::InstanceGuard::acquire(path, {{"prog", "late"}, "/"}, recorder());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::unanswered);
  EXPECT_EQ(late.error().text,
            "Tavrelund Connect already runs for the configuration folder \"" +
                home.config_dir().string() +
                "\" but did not answer this launch; no second instance is started");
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
  auto path = shell::instance_places().value();
  const auto handled = home.home() / "handled";
  const pid_t first = start_first_copy(home.home());
  ASSERT_GT(first, 0) << "the first instance did not start";
  Reaper reaper{first};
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
  auto path = shell::instance_places().value();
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
  auto path = shell::instance_places().value();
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
}

// The guard is the configuration folder, not the environment: a launch finds the program of its
// folder through the lock file, whatever the runtime folder, HOME or XDG_CONFIG_HOME of either.
TEST_F(InstanceGuard, ALaunchInAnyEnvironmentReachesTheProgramOfItsConfigurationFolder) {
  const auto shared = home.home() / "shared";
  std::filesystem::create_directories(shared);
  std::filesystem::permissions(shared, std::filesystem::perms(01777));
  const std::string gone = (home.home() / "gone").string();
  const std::string config = (home.home() / ".config").string();
  struct Case {
    const char* name;
    Environment first, launch;
  } cases[] = {
      {"launch without XDG_RUNTIME_DIR", {}, {{"XDG_RUNTIME_DIR", std::nullopt}}},
      {"launch with a runtime folder that is gone", {}, {{"XDG_RUNTIME_DIR", gone}}},
      {"launch with a shared runtime folder", {}, {{"XDG_RUNTIME_DIR", shared.string()}}},
      {"launch with XDG_CONFIG_HOME=~/.config", {}, {{"XDG_CONFIG_HOME", "~/.config"}}},
      {"launch without HOME", {}, {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", config}}},
      {"program without XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", std::nullopt}}, {}},
      {"program with a runtime folder that is gone", {{"XDG_RUNTIME_DIR", gone}}, {}},
  };
  const auto own = std::string(std::getenv("XDG_RUNTIME_DIR"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notes = home.home() / "notes" / c.name;
    apply(c.first);
    Reaper first{start_first_copy(notes)};
    apply({{"HOME", home.home().string()}, {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", own}});
    ASSERT_GT(first.pid, 0) << "the program did not start";
    apply(c.launch);
    auto places = shell::instance_places();
    ASSERT_TRUE(places);
    auto launch = shell::InstanceGuard::acquire(*places, {{"prog", c.name}, "/"}, recorder());
    apply({{"HOME", home.home().string()}, {"XDG_CONFIG_HOME", config}, {"XDG_RUNTIME_DIR", own}});
    ASSERT_TRUE(launch) << launch.error().text;
    EXPECT_TRUE((*launch)->handed_over()) << "a second program runs";
    EXPECT_EQ(testsupport::read_file(notes / "handled"), std::string(c.name) + "\n");
  }
}

// Something holds the lock but takes no launch (flock(1) on the lock file, a program that died
// before its record was complete, or one that has no socket): the launch ends, it never hangs.
TEST_F(InstanceGuard, ALockHolderThatTakesNoLaunchEndsItWithTheMessage) {
  util::timing().instance_reply_wait = 200ms;
  const auto folder = home.config_dir();
  std::filesystem::create_directories(folder);
  const std::string expected = "Tavrelund Connect already runs for the configuration folder \"" +
                               folder.string() +
                               "\" but cannot be handed this launch; no second instance is started";
  for (const std::string& record :
       {std::string(), std::string("\n"), (home.home() / "nobody.sock").string() + "\n",
        (home.home() / "half").string()}) {
    SCOPED_TRACE(record);
    testsupport::write_file(shell::instance_lock_path(folder), record);
    const int held = open(shell::instance_lock_path(folder).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    auto launch = shell::InstanceGuard::acquire({folder, home.home() / "run"}, {{"prog", "x"}, "/"},
                                                recorder());
    close(held);
    ASSERT_FALSE(launch) << "a second program runs beside the holder of the lock";
    EXPECT_EQ(launch.error().kind, Kind::unreachable);
    EXPECT_EQ(launch.error().text, expected);
  }
}

// No socket can be made (its path would be too long): the lock still guards, the program knows
// why links cannot reach it, and a later launch ends at once with the message.
TEST_F(InstanceGuard, WithoutASocketTheLockStillGuards) {
  const auto folder = home.home() / std::string(120, 'f');
  auto first = shell::InstanceGuard::acquire({folder, std::nullopt}, {{"prog"}, "/"}, recorder());
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE((*first)->handed_over());
  EXPECT_TRUE((*first)->socket().empty());
  EXPECT_EQ((*first)->no_hand_over(),
            "socket path too long: " + (folder / "instance.sock").string());

  util::timing().instance_reply_wait = 2 * testsupport::kEventLimit;
  const auto asked = std::chrono::steady_clock::now();
  auto later = shell::InstanceGuard::acquire({folder, std::nullopt}, {{"prog", "x"}, "/"}, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, testsupport::kEventLimit) << "it waited";
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, Kind::unreachable);

  first->reset();  // let go: the next launch is the first instance
  auto next = shell::InstanceGuard::acquire({folder, std::nullopt}, {{"prog"}, "/"}, nullptr);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_FALSE((*next)->handed_over());
}

// Something that is no lock file stands in its place (a FIFO, a folder), or stood there when the
// running program started: the configuration folder's own lock keeps a second program out all the
// same, and the first says why it takes no launches.
TEST_F(InstanceGuard, WithoutAUsableLockFileTheFolderStillGuards) {
  namespace fs = std::filesystem;
  const auto folder = home.config_dir();
  const auto lock_file = shell::instance_lock_path(folder);
  struct Case {
    std::function<void()> make;
    std::string why;  // why the first takes no launches
  };
  const Case cases[] = {
      {[&] { ASSERT_EQ(mkfifo(lock_file.c_str(), 0600), 0); },
       lock_file.string() + " is not a regular file"},
      {[&] { fs::create_directories(lock_file); }, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.make();
    auto first = shell::InstanceGuard::acquire({folder, std::nullopt}, {{"prog"}, "/"}, recorder());
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_FALSE((*first)->handed_over());
    EXPECT_EQ((*first)->no_hand_over(), c.why);

    auto beside =
        shell::InstanceGuard::acquire({folder, std::nullopt}, {{"prog", "x"}, "/"}, recorder());
    ASSERT_FALSE(beside) << "a second program runs beside the first";
    EXPECT_EQ(beside.error().kind, Kind::unreachable);

    // The odd file goes while the first still runs: a launch that meets a proper lock file
    // still ends.
    fs::remove_all(lock_file);
    auto later =
        shell::InstanceGuard::acquire({folder, std::nullopt}, {{"prog", "x"}, "/"}, recorder());
    ASSERT_FALSE(later) << "a second program runs beside the first";
    EXPECT_EQ(later.error().kind, Kind::unreachable);

    first->reset();
    auto next = shell::InstanceGuard::acquire({folder, std::nullopt}, {{"prog"}, "/"}, nullptr);
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_FALSE((*next)->handed_over());
  }
}

// Another user listens where a shared runtime folder would put the socket. The program does not
// use that folder, and a launch whose lock file names a socket of another user sends it nothing.
TEST_F(InstanceGuard, AListenerOfAnotherUserIsHandedNothing) {
  if (getuid() != 0) GTEST_SKIP() << "needs root: the other user's listener is made by setuid";
  namespace fs = std::filesystem;
  fs::permissions(home.home(), fs::perms::others_exec, fs::perm_options::add);
  const auto shared = home.home() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
  const auto squatted = shared / "com.tavrelund.connect.sock";

  // The other user: counts the bytes it is sent until the test closes `control`.
  int ready[2], control[2], result[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(control), 0);
  ASSERT_EQ(pipe(result), 0);
  Reaper other{fork()};
  ASSERT_GE(other.pid, 0);
  if (other.pid == 0) {
    close(ready[0]);
    close(control[1]);
    close(result[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, squatted.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
      _exit(3);
    }
    [[maybe_unused]] auto w = write(ready[1], "r", 1);
    long bytes = 0;
    for (bool open = true; open;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {control[0], POLLIN, 0}};
      poll(fds, 2, -1);
      open = !fds[1].revents;
      pollfd pending{fd, POLLIN, 0};
      while (poll(&pending, 1, 0) > 0) {
        int conn = accept(fd, nullptr, nullptr);
        char buf[256];
        for (ssize_t n; (n = read(conn, buf, sizeof buf)) > 0;) bytes += n;
        close(conn);
      }
    }
    w = write(result[1], &bytes, sizeof bytes);
    _exit(0);
  }
  close(ready[1]);
  close(control[0]);
  close(result[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1) << "the other user's listener did not start";

  auto places = shell::instance_places().value();
  EXPECT_FALSE(places.runtime_folder) << "a shared runtime folder is trusted";
  auto first = shell::InstanceGuard::acquire(places, {{"prog"}, "/"}, recorder());
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ((*first)->socket().parent_path(), home.config_dir());
  auto launch = shell::InstanceGuard::acquire(places, {{"prog", "link"}, "/"}, nullptr);
  ASSERT_TRUE(launch) << launch.error().text;
  EXPECT_TRUE((*launch)->handed_over());
  EXPECT_EQ(launch_args(1), std::vector<std::string>{"link"});

  // A lock file that names the other user's socket.
  const auto elsewhere = home.home() / "elsewhere";
  fs::create_directories(elsewhere);
  testsupport::write_file(shell::instance_lock_path(elsewhere), squatted.string() + "\n");
  const int held = open(shell::instance_lock_path(elsewhere).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto told = shell::InstanceGuard::acquire(
      {elsewhere, std::nullopt}, {{"prog", "tavrelund://connect?pairingToken=t"}, "/"}, nullptr);
  close(held);
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().kind, Kind::unreachable);

  close(control[1]);
  long bytes = -1;
  ASSERT_EQ(read(result[0], &bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  EXPECT_EQ(bytes, 0) << "the other user was sent a launch";
  close(ready[0]);
  close(result[0]);
}

}  // namespace
