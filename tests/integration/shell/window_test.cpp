// The real program under Xvfb: window, embedded page, bridge, grant, start-up lines, second
// launch. WebKitWebDriver starts the program with --automation and drives its one web view.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "shell/single_instance.hpp"
#include "support/fake_server.hpp"
#include "support/ports.hpp"
#include "support/quit_scene.hpp"
#include "support/test_support.hpp"
#include "webdriver.hpp"
#include "x_window.hpp"

namespace {

namespace fs = std::filesystem;

// Ends a program a failed step left running, stopped or not.
struct Reaper {
  pid_t pid = -1;
  ~Reaper() {
    if (pid > 0) {
      kill(pid, SIGCONT);
      testsupport::stop(pid);
    }
  }
};
using namespace std::chrono_literals;
using testsupport::WebDriver;

// Closes the program's window and waits for it to end; false when it does not.
bool quit(Reaper& program) {
  if (!testsupport::close_windows_of(program.pid)) return false;
  if (!testsupport::wait_exit(program.pid, 30s)) return false;
  program.pid = -1;
  return true;
}

// The program (its quit build) paired with a server that takes its uploads and never answers
// them; its workflow's input folder holds `files` files. Made in the test's home.
struct StalledUploads {
  testsupport::FakeServer server;
  testsupport::TempDir dir;
  testsupport::QuitScene scene;
  Reaper program;  // ended before the server goes

  explicit StalledUploads(std::size_t files) {
    testsupport::Reply never;
    never.stall = true;
    server.on("POST", "/webadmin/api/jobs/submit", never);
    scene = testsupport::paired_workflow(server.url(), dir.path(), files);
  }

  std::size_t submits() { return server.requests("POST", "/webadmin/api/jobs/submit").size(); }

  // Starts the program and waits until `uploads` uploads are under way; false when they are not.
  bool start(std::size_t uploads) {
    program.pid = testsupport::spawn({TAVRELUND_QUIT_PROGRAM});
    if (program.pid <= 0 || !testsupport::wait_for_window(program.pid, 60s)) return false;
    auto until = std::chrono::steady_clock::now() + 60s;
    while (submits() < uploads && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    return submits() >= uploads;
  }
};

// Whether a program holds the single instance of the configuration folder.
bool instance_held(const fs::path& config) {
  const int fd = open(shell::instance_lock_path(config).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// Calls a command through the page's bridge: {"ok": value} or {"err": text}.
constexpr const char* kInvoke = R"js(
  const [cmd, args, done] = arguments;
  window.__TAVRELUND__.core.invoke(cmd, args).then(v => done({ ok: v }), e => done({ err: e }));
)js";

class Window : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run"; }

  std::string log_text() {
    return testsupport::read_file(home.state_dir() / "com.tavrelund.connect" /
                                  "Tavrelund Connect.log");
  }

  // How often the log holds the text.
  std::size_t log_count(const std::string& text) {
    const auto log = log_text();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Polls until the log holds the text.
  bool log_has(const std::string& text,
               std::chrono::milliseconds timeout = testsupport::kEventLimit) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (log_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--automation"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto started = driver.start_session(TAVRELUND_PROGRAM, args);
    ASSERT_TRUE(started) << started.error();
    // The bridge answers once the page has loaded and the setup step has run.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      auto ready =
          driver.execute("return !!(window.__TAVRELUND__ && document.readyState === 'complete');");
      if (ready && *ready == true) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the page did not load";
  }

  nlohmann::json invoke(const std::string& cmd,
                        const nlohmann::json& args = nlohmann::json::object()) {
    auto r = driver.execute_async(kInvoke, nlohmann::json::array({cmd, args}));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nlohmann::json();
  }

  // Polls the page's list `expression` until it holds something; answers it as it is then.
  nlohmann::json wait_for_items(const std::string& expression) {
    nlohmann::json items = nlohmann::json::array();
    auto until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (std::chrono::steady_clock::now() < until) {
      items = driver.execute("return " + expression + ";").value_or(nlohmann::json::array());
      if (!items.empty()) break;
      std::this_thread::sleep_for(50ms);
    }
    return items;
  }

  testsupport::TempHome home;
  WebDriver driver{TAVRELUND_WEBDRIVER};
};

TEST_F(Window, ShowsTheEmbeddedPageAndAnswersCommands) {
  start();
  EXPECT_EQ(driver.title().value_or(""), "Tavrelund Connect");
  EXPECT_EQ(driver.execute("return location.href;").value_or(""),
            "tavrelund-app://localhost/index.html");
  EXPECT_TRUE(log_has("[app_lib][INFO] Loading config + keychain tokens on startup..."));
  EXPECT_NE(log_text().find("Startup config: server_url=<empty>, has_auth_token=false, "
                            "has_refresh_token=false, username=None"),
            std::string::npos);

  auto base = invoke("get_default_base_path");
  EXPECT_EQ(base["ok"], (home.home() / "Tavrelund").string());
  EXPECT_EQ(invoke("is_connected")["ok"], false);
  EXPECT_EQ(invoke("get_workflow_status", {{"id", "nope"}})["ok"], nullptr);
  EXPECT_EQ(invoke("Get_config")["err"], "Command Get_config not found");
  EXPECT_EQ(invoke("delete_workflow")["err"],
            "invalid args `id` for command `delete_workflow`: command delete_workflow missing "
            "required key id");
  // A task command answers from the runtime.
  EXPECT_EQ(invoke("fetch_channels")["err"], "Not connected");

  // Granted shell services.
  auto version = driver.execute_async(
      "const done = arguments[0]; window.__TAVRELUND__.app.getVersion().then(done, e => done('err "
      "' + e));");
  EXPECT_EQ(version.value_or(""), "1.0.3");
  // Outside the grant: refused with a clear error.
  EXPECT_EQ(invoke("plugin:log|log", {{"message", "x"}})["err"],
            "log.log not allowed: the permission grant of window `main` does not include it");
  EXPECT_EQ(invoke("plugin:fs|read_file", {{"path", "/etc/passwd"}})["err"],
            "fs.read_file not allowed: the permission grant of window `main` does not include it");
}

// The page's alert() and confirm() come as the program's own dialogs: windows titled as the
// program, standing over its window, that the page waits for. Closed by the window manager, a
// confirmation is declined.
TEST_F(Window, ThePagesAlertsAreDialogsOverTheProgramsWindow) {
  start();
  struct Case {
    const char* call;
    nlohmann::json answer;
  };
  for (const Case& c : {Case{"alert('Failed to create workflow: Workflow not found')", nullptr},
                        Case{"confirm('Go on?')", false}}) {
    SCOPED_TRACE(c.call);
    // Called once this script has returned: while the dialog is open the page answers nothing.
    auto asked = driver.execute(std::string("window.__answer = 'waiting'; setTimeout(() => { "
                                            "window.__answer = ") +
                                c.call + "; }, 0); return true;");
    ASSERT_TRUE(asked) << asked.error();

    std::optional<testsupport::TopLevel> dialog, window;
    auto until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (!dialog && std::chrono::steady_clock::now() < until) {
      auto tops = testsupport::top_levels();
      for (const auto& t : tops) {
        if (!t.transient_for) continue;
        for (const auto& owner : tops) {
          if (owner.id == t.transient_for) dialog = t, window = owner;
        }
      }
      if (!dialog) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(dialog) << "no dialog over a window";
    EXPECT_EQ(dialog->title, "Tavrelund Connect");
    EXPECT_EQ(window->title, "Tavrelund Connect");
    EXPECT_NE(dialog->pid, 0);
    EXPECT_EQ(dialog->pid, window->pid);

    testsupport::close_window(dialog->id);
    nlohmann::json answer = "waiting";
    until = std::chrono::steady_clock::now() + testsupport::kEventLimit;
    while (answer == "waiting" && std::chrono::steady_clock::now() < until) {
      answer = driver.execute("return window.__answer;").value_or("waiting");
      if (answer == "waiting") std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answer, c.answer);
  }
}

// In the program's own web view too, an open dialog keeps the keyboard: what lies behind it is
// inert, Tab goes round inside it and Escape closes it, handing the focus back.
TEST_F(Window, AnOpenDialogHoldsTheKeyboardInTheProgramsWebView) {
  start();
  auto held = driver.execute_async(R"js(
    const done = arguments[0];
    const until = (f) => new Promise((ok) => { const t = () => (f() ? ok() : setTimeout(t, 20)); t(); });
    const key = (k) => document.activeElement.dispatchEvent(
      new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    (async () => {
      await until(() => document.querySelector('.about-link'));
      const opener = document.querySelector('.about-link');
      opener.focus();
      opener.click();
      await until(() => document.querySelector('.about-overlay'));
      const panel = document.querySelector('.about-overlay .modal-panel');
      const inside = [];
      for (let i = 0; i < 6; i++) {
        key('Tab');
        inside.push(document.activeElement !== panel && panel.contains(document.activeElement));
      }
      const behindInert = document.querySelector('.connect-screen').inert === true;
      key('Escape');
      await until(() => !document.querySelector('.about-overlay'));
      done({ inside, behindInert, back: document.activeElement === opener });
    })().catch((e) => done(String(e)));
  )js");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, (nlohmann::json{{"inside", {true, true, true, true, true, true}},
                                   {"behindInert", true},
                                   {"back", true}}));
}

TEST_F(Window, EveryPageCallIsAnswered) {
  start();
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"window.__TAVRELUND__.core.invoke(42)", "command name must be a text"},
      {"window.__TAVRELUND__.core.invoke('plugin:log|log', {message: 'x'})",
       "log.log not allowed: the permission grant of window `main` does not include it"},
      {"window.__TAVRELUND__.core.invoke()", "command name must be a text"},
      {"window.__TAVRELUND__.event.listen('', () => {})", "event name must be a non-empty text"},
  };
  for (const auto& c : cases) {
    auto answer = driver.execute_async(std::string("const done = arguments[0]; ") + c.script +
                                       ".then(v => done({ok: v}), e => done({err: e}));");
    ASSERT_TRUE(answer) << c.script << ": " << answer.error();
    EXPECT_EQ((*answer)["err"], c.error) << c.script;
  }
}

TEST_F(Window, AnEventSentBeforeThePageListensReachesItsFirstListener) {
  testsupport::RefusingPort dead;  // nothing listens there: the upload fails at once
  testsupport::write_file(home.config_dir() / "config.json",
                          nlohmann::json{{"serverUrl", dead.url()},
                                         {"apiBase", "/webadmin/api"},
                                         {"username", "ann"},
                                         {"clientId", "c-1"}}
                              .dump());
  start();
  const fs::path base = home.home() / "Tavrelund" / "Held";
  testsupport::write_file(base / "in" / "photo.jpg", "not really a picture");
  nlohmann::json config = {{"id", "0b7c3f0e-1d2a-4c5b-9e8f-7a6b5c4d3e2f"},
                           {"name", "Held"},
                           {"channelName", "Held"},
                           {"channelId", 1},
                           {"folderIn", (base / "in").string()},
                           {"folderOut", (base / "out").string()},
                           {"folderOriginals", (base / "originals").string()},
                           {"folderError", (base / "error").string()},
                           {"keepOriginals", false},
                           {"autoCleanDays", 30},
                           {"active", true},
                           {"recursive", false}};
  ASSERT_TRUE(invoke("create_workflow", {{"config", config}}).contains("ok"));
  // The page never listens to "file-error": the shell holds it.
  ASSERT_TRUE(log_has("Upload failed for photo.jpg"));
  std::this_thread::sleep_for(500ms);

  ASSERT_EQ(driver
                .execute_async(R"js(
    const done = arguments[0];
    window.__heard = [];
    window.__TAVRELUND__.event.listen('file-error', e => window.__heard.push(e.payload))
      .then(() => done(true), e => done(String(e)));
  )js")
                .value_or(false),
            true);
  auto heard = wait_for_items("window.__heard");
  ASSERT_EQ(heard.size(), 1u) << heard.dump();
  EXPECT_TRUE(heard[0].get<std::string>().starts_with("photo.jpg: ")) << heard.dump();
}

TEST_F(Window, ServesOnlyTheEmbeddedFiles) {
  start();
  auto sizes = driver.execute_async(R"js(
    const done = arguments[0];
    const get = p => fetch(p).then(r => r.ok ? r.arrayBuffer().then(b => b.byteLength) : r.status,
                                   e => 'failed ' + e);
    Promise.all([get('index.html'), get('js/app.js'), get('css/app.css'), get('nothing.html'),
                 get('vendor/fonts/bootstrap-icons.woff2?abc')]).then(done);
  )js");
  ASSERT_TRUE(sizes) << sizes.error();
  const fs::path ui = fs::path(TAVRELUND_SOURCE_DIR) / "ui";
  if (fs::exists(ui / "js" / "app.js")) {
    EXPECT_EQ((*sizes)[0], fs::file_size(ui / "index.html"));
    EXPECT_EQ((*sizes)[1], fs::file_size(ui / "js" / "app.js"));
    EXPECT_EQ((*sizes)[2], fs::file_size(ui / "css" / "app.css"));
  }
  EXPECT_EQ((*sizes)[3], 404);
  auto font = fs::path(TAVRELUND_SOURCE_DIR) /
              "node_modules/bootstrap-icons/font/fonts/bootstrap-icons.woff2";
  if (fs::exists(font)) {
    EXPECT_EQ((*sizes)[4], fs::file_size(font));
  }

  // Navigation away from the embedded page is refused.
  driver.execute("location.href = 'https://example.org/'; return null;");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(driver.execute("return location.href;").value_or(""),
            "tavrelund-app://localhost/index.html");
}

TEST_F(Window, ScreenshotShowsTheDrawnPage) {
  start();
  // Once the page is mounted and its fonts are in, two frames later it has been drawn.
  ASSERT_EQ(driver
                .execute_async(R"js(
    const done = arguments[0];
    const drawn = () => document.fonts.ready.then(() =>
        requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
    const mounted = () => document.querySelector('#app[v-cloak]') ? setTimeout(mounted, 20) : drawn();
    mounted();
  )js")
                .value_or(false),
            true);
  auto png = driver.screenshot_png();
  ASSERT_TRUE(png) << png.error();
  auto* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                      png->size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  EXPECT_GE(w, 380);
  EXPECT_GE(h, 400);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  std::set<std::uint32_t> colours;
  std::size_t non_background = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * channels;
      std::uint32_t c = (p[0] << 16) | (p[1] << 8) | p[2];
      colours.insert(c);
      if (c != 0xffffff && c != 0xf8f9fa) ++non_background;
    }
  }
  g_object_unref(loader);
  // A drawn page has text and controls in many shades; a blank or error page has few.
  EXPECT_GT(colours.size(), 20u);
  EXPECT_GT(non_background, static_cast<std::size_t>(w * h / 200));
}

TEST_F(Window, SecondLaunchHandsItsLinkToTheRunningProgram) {
  start();
  ASSERT_TRUE(driver
                  .execute_async(R"js(
    const done = arguments[0];
    window.__seen = [];
    Promise.all(['pairing-error', 'pairing-success'].map(name =>
        window.__TAVRELUND__.event.listen(name, e => window.__seen.push([name, e.payload]))))
      .then(() => done(true), e => done(String(e)));
  )js")
                  .value_or(false) == true);

  // Nothing listens on this port: the pairing fails, and says so to the page.
  testsupport::RefusingPort dead;
  std::string link = "tavrelund://connect?server=http%3A%2F%2F127.0.0.1%3A" +
                     std::to_string(dead.port()) + "&pairingToken=second-secret";
  pid_t second = testsupport::spawn({TAVRELUND_PROGRAM, link});
  ASSERT_GT(second, 0);
  auto status = testsupport::wait_exit(second, 30s);
  ASSERT_TRUE(status.has_value()) << "the second launch did not end";
  EXPECT_EQ(*status, 0);

  auto seen = wait_for_items("window.__seen");
  ASSERT_FALSE(seen.empty()) << "no pairing event reached the page";
  EXPECT_EQ(seen[0][0], "pairing-error");
  EXPECT_EQ(log_text().find("second-secret"), std::string::npos);
}

TEST_F(Window, LaunchLinkIsHandledAfterTheStartupDelay) {
  auto started_at = std::chrono::steady_clock::now();
  start({"tavrelund://connect?server=http%3A%2F%2F127.0.0.1%3A9&pairingToken=launch-secret"});
  ASSERT_TRUE(log_has("Deep link received (startup): "));
  EXPECT_GE(std::chrono::steady_clock::now() - started_at, 1500ms);
  auto log = log_text();
  EXPECT_NE(log.find("pairingToken="), std::string::npos);
  EXPECT_EQ(log.find("launch-secret"), std::string::npos);
}

TEST_F(Window, ClosingItWhileUploadsAreUnderWayEndsTheProgramAndLeavesTheFiles) {
  StalledUploads busy(30);
  ASSERT_TRUE(busy.start(3));

  const pid_t program = busy.program.pid;
  auto closed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::close_windows_of(program));
  auto status = testsupport::wait_exit(program, 30s);
  auto took = std::chrono::steady_clock::now() - closed_at;
  if (status) busy.program.pid = 0;
  ASSERT_TRUE(status.has_value()) << "the program still runs after its window closed";
  EXPECT_EQ(*status, 0);
  // Far above what it takes (bench/README.md): only a hang or a wait for the server fails here.
  EXPECT_LT(took, 10s);
  EXPECT_EQ(busy.scene.disturbed(), std::vector<std::string>{});
}

// A program held still (SIGSTOP) stands in for a hung one: its socket still takes a launch but
// nothing answers. The launch ends without starting a twin, so no file is uploaded twice, and the
// held program handles the launch once it runs again.
TEST_F(Window, ALaunchBesideAStoppedProgramStartsNoTwin) {
  const std::size_t files = 5;
  StalledUploads busy(files);
  ASSERT_TRUE(busy.start(files));
  ASSERT_EQ(busy.submits(), files);
  Reaper& first = busy.program;
  Reaper second;
  ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first.pid, &status, WUNTRACED), first.pid);
  ASSERT_TRUE(WIFSTOPPED(status));

  second.pid = testsupport::spawn({TAVRELUND_PROGRAM, "--while-stopped"});
  ASSERT_GT(second.pid, 0);
  auto second_status = testsupport::wait_exit(second.pid, 120s);
  ASSERT_TRUE(second_status.has_value()) << "the launch beside a stopped program kept running";
  second.pid = -1;
  EXPECT_EQ(*second_status, 1);

  ASSERT_EQ(kill(first.pid, SIGCONT), 0);
  ASSERT_TRUE(log_has("duplicate launch caught, argv=[\"" + std::string(TAVRELUND_PROGRAM) +
                      "\", \"--while-stopped\"]"));
  ASSERT_TRUE(quit(first));
  EXPECT_EQ(log_count("duplicate launch caught"), 1u) << log_text();
  EXPECT_EQ(busy.submits(), files) << "a file was uploaded twice";
}

// A launch that reaches the program while it quits is not swallowed: the quitting program refuses
// it, and the launch waits until that program has ended and then starts as the program itself.
// The quitting program is held still (SIGSTOP) once its window has gone, so the launch meets it
// in the middle of its quit however fast the quit is.
TEST_F(Window, ASecondLaunchDuringTheQuitStartsTheProgram) {
  Reaper first, second;
  bool met_the_quit = false;
  for (int attempt = 0; attempt < 5 && !met_the_quit; ++attempt) {
    first.pid = testsupport::spawn({TAVRELUND_QUIT_PROGRAM});
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(testsupport::wait_for_window(first.pid, 60s));
    ASSERT_TRUE(testsupport::close_windows_of(first.pid));
    ASSERT_TRUE(testsupport::wait_for_no_window(first.pid, 30s));
    kill(first.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(first.pid, &status, WUNTRACED), first.pid);
    if (!WIFSTOPPED(status)) {
      first.pid = -1;  // ended before it could be held: try again
      continue;
    }
    // Held while it still holds the single instance (its lock goes when it lets go).
    met_the_quit = instance_held(home.config_dir());
    if (!met_the_quit) {
      kill(first.pid, SIGCONT);
      ASSERT_TRUE(testsupport::wait_exit(first.pid, 30s).has_value());
      first.pid = -1;
    }
  }
  ASSERT_TRUE(met_the_quit) << "the program always ended before it could be held in its quit";

  second.pid = testsupport::spawn({TAVRELUND_QUIT_PROGRAM});
  ASSERT_GT(second.pid, 0);
  // The launch waits while the quitting program holds the single instance.
  EXPECT_FALSE(testsupport::wait_exit(second.pid, 500ms)) << "the launch ended without a window";
  kill(first.pid, SIGCONT);

  auto first_status = testsupport::wait_exit(first.pid, 30s);
  ASSERT_TRUE(first_status.has_value()) << "the quitting program did not end";
  first.pid = -1;
  EXPECT_EQ(*first_status, 0);
  ASSERT_TRUE(testsupport::wait_for_window(second.pid, 60s)) << "the second launch opened nothing";
  ASSERT_TRUE(testsupport::close_windows_of(second.pid));
  auto second_status = testsupport::wait_exit(second.pid, 30s);
  ASSERT_TRUE(second_status.has_value());
  second.pid = -1;
  EXPECT_EQ(*second_status, 0);
}

// One program per configuration folder, whatever the environment of a launch: each launch below
// hands its arguments to the program that runs for the folder and ends; none runs its set-up or
// uploads a file again.
TEST_F(Window, ALaunchInAnyEnvironmentHandsOverToTheProgramOfItsConfigurationFolder) {
  const std::size_t files = 3;
  StalledUploads busy(files);
  ASSERT_TRUE(busy.start(files));
  ASSERT_EQ(busy.submits(), files);

  const auto shared = home.home() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  const std::string config = (home.home() / ".config").string();
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  struct Case {
    const char* marker;
    std::vector<std::pair<const char*, const char*>> environment;  // nullptr: unset
  } cases[] = {
      {"--no-runtime-folder", {{"XDG_RUNTIME_DIR", nullptr}}},
      {"--gone-runtime-folder", {{"XDG_RUNTIME_DIR", "/nonexistent/run"}}},
      {"--shared-runtime-folder", {{"XDG_RUNTIME_DIR", shared.c_str()}}},
      {"--relative-config-home", {{"XDG_CONFIG_HOME", "~/.config"}}},
      {"--no-home", {{"HOME", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    for (const auto& [name, value] : c.environment) {
      value ? setenv(name, value, 1) : unsetenv(name);
    }
    Reaper launch{testsupport::spawn({TAVRELUND_PROGRAM, c.marker})};
    setenv("HOME", home.home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_GT(launch.pid, 0);
    auto status = testsupport::wait_exit(launch.pid, 60s);
    ASSERT_TRUE(status.has_value()) << "the launch runs beside the program";
    launch.pid = -1;
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(log_has("duplicate launch caught, argv=[\"" + std::string(TAVRELUND_PROGRAM) +
                        "\", \"" + c.marker + "\"]"));
  }
  ASSERT_TRUE(quit(busy.program));
  EXPECT_EQ(log_count("Loading config + keychain tokens on startup"), 1u) << log_text();
  EXPECT_EQ(busy.submits(), files) << "a file was uploaded twice";
}

// Another process holds the lock file (flock(1)) and takes no launch: the launch ends with a
// failure after a bounded wait, and opens no window.
TEST_F(Window, ALaunchBesideAHolderOfTheLockEndsWithoutRunning) {
  fs::create_directories(home.config_dir());
  const int held = open(shell::instance_lock_path(home.config_dir()).c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Reaper launch{testsupport::spawn({TAVRELUND_PROGRAM})};
  ASSERT_GT(launch.pid, 0);
  auto status = testsupport::wait_exit(launch.pid, 60s);
  close(held);
  ASSERT_TRUE(status.has_value()) << "the launch waits for the lock without a bound";
  launch.pid = -1;
  EXPECT_EQ(*status, 1);
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.json"));
  EXPECT_EQ(log_text(), "") << "the launch ran beside the holder of the lock";
}

// A program that can make no socket (its configuration folder's path is too long for one, and
// there is no runtime folder) says so once and still holds the lock: a later launch ends.
TEST_F(Window, AProgramWithoutASocketStillKeepsALaterLaunchFromRunning) {
  const auto config = home.home() / std::string(100, 'c');
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  Reaper first{testsupport::spawn({TAVRELUND_QUIT_PROGRAM})};
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(testsupport::wait_for_window(first.pid, 60s));
  ASSERT_TRUE(log_has("Links cannot be handed over to this program: socket path too long: "));

  Reaper launch{testsupport::spawn({TAVRELUND_PROGRAM, "--later"})};
  ASSERT_GT(launch.pid, 0);
  auto status = testsupport::wait_exit(launch.pid, 60s);
  ASSERT_TRUE(status.has_value()) << "the launch runs beside the program";
  launch.pid = -1;
  EXPECT_EQ(*status, 1);
  ASSERT_TRUE(quit(first));
  EXPECT_EQ(log_count("--later"), 0u) << log_text();
  EXPECT_EQ(log_count("Links cannot be handed over"), 1u) << log_text();
}

}  // namespace
