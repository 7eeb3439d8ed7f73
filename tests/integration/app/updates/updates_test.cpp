/*
 * Drives check_for_updates, install_update and startup_update_check through a FakeApp. Its updater
 * is a real HttpUpdater pointed at the fixture HTTPS server, a temporary executable and the test
 * CA. The Updates fixture shortens the timings, writes the old program, serves signed manifests
 * and packages, and reads the log file back without time stamps. Each test then checks events, log
 * lines, restart counts and the program file. The cases cover a good install, progress without a
 * size, versions that are not newer, refused packages, endpoint fallback, certificate checks,
 * unusable settings and a quit during a transfer; the last test checks the built-in release
 * settings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio.hpp>
#include <chrono>
#include <sstream>
#include <thread>

#include "app/quit.hpp"
#include "app/update_commands.hpp"
#include "app/updates/http_updater.hpp"
#include "support/fake_app.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"
#include "update_fixtures.hpp"
#include "util/log.hpp"
#include "util/timing.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;  // answers and events keep their written key order
using testsupport::FakeApp;
using updatetest::material;
using updatetest::Reply;

namespace {

using Answer = std::expected<json, std::string>;

// Spawns the task on the app runtime's io context and blocks the test thread on the future until
// the task finishes.
Answer await(FakeApp& app, asio::awaitable<Answer> task) {
  return asio::co_spawn(app.runtime().io(), std::move(task), asio::use_future).get();
}

// An "executable" of 2500 bytes.
std::string package_bytes(char fill = 'n') {
  // Starts with the ELF magic, so the package passes the executable check; padding with fill
  // brings it to 2500 bytes.
  std::string p =
      "\x7f"
      "ELF new program ";
  while (p.size() < 2500) p += fill;
  return p;
}

const std::string kOldProgram =
    "\x7f"
    "ELF old program";

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short start-up delay keeps the tests quick; the 10 s timeouts stay far above normal
    // loopback answers.
    util::timing().update_check_delay = 50ms;
    util::timing().update_connect_timeout = 10s;
    util::timing().update_stall_timeout = 10s;
    util::init_logging_in(dir_.path() / "logs");

    fs::create_directories(dir_.path() / "bin");
    exe_ = dir_.path() / "bin" / "tavrelund-connect";
    testsupport::write_file(exe_, kOldProgram);
    // Made executable like an installed program; the good-install test checks that the replacement
    // also has the owner execute bit.
    fs::permissions(exe_, fs::perms(0755));
    use_settings(settings({server_.url("/latest.json")}));
  }

  app::updates::UpdaterSettings settings(std::vector<std::string> endpoints) const {
    app::updates::UpdaterSettings s;
    s.endpoints = std::move(endpoints);
    // The release key and test CA make a correctly signed package from server_ acceptable.
    s.pubkey = material().release_key.pubkey;
    s.ca_file = material().ca_file;
    s.executable = exe_;
    return s;
  }
  void use_settings(app::updates::UpdaterSettings s) {
    // The fixture owns the updater while the app only holds its address, so replacing it here also
    // replaces what the app uses.
    updater_ = std::make_unique<app::updates::HttpUpdater>(std::move(s));
    app_->set_updater(updater_.get());
  }

  // Serves a manifest that offers `version` with the package at /package.
  void offer(const std::string& version, const std::string& signature,
             json extra = json::object()) {
    json manifest = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64", {{"url", server_.url("/package")}, {"signature", signature}}}}}};
    // Top-level keys from extra are added to the manifest or replace those already in it.
    manifest.update(extra);
    server_.set("/latest.json", Reply::of(manifest.dump()));
  }
  void offer_signed(const std::string& version, const std::string& package, Reply reply = {},
                    json extra = json::object()) {
    offer(version, updatetest::sign(package, material().release_key, "version:" + version), extra);
    reply.body = package;
    server_.set("/package", reply);
  }

  // The log file's lines without their time stamps: "[app_lib][INFO] ...".
  std::vector<std::string> logs() const {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::read_file(util::log_file_path()));
    for (std::string line; std::getline(in, line);) {
      // Drops the first 22 characters, the width of the bracketed date and time stamp.
      lines.push_back(line.substr(std::string("[2025-03-04][09:05:07]").size()));
    }
    return lines;
  }
  bool logged(const std::string& line) const {
    auto all = logs();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool wait_for_log_prefix(const std::string& prefix,
                           std::chrono::milliseconds timeout = testsupport::kEventLimit) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    // Rereads the whole log every 10 ms until a line starts with the prefix or the timeout passes.
    while (std::chrono::steady_clock::now() < until) {
      for (auto& l : logs()) {
        if (l.starts_with(prefix)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits until a detached task has let go of the app, so the app never ends on its own runtime.
  void settle() const { EXPECT_TRUE(testsupport::wait_until_released(app_)); }
  // Only the program itself is in its folder: no half-written update beside it.
  void expect_old_program_untouched() const {
    EXPECT_EQ(testsupport::read_file(exe_), kOldProgram);
    // Exactly one entry: no temporary or partial file was left beside the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(exe_.parent_path()), fs::directory_iterator()),
              1);
  }

  testsupport::TempDir dir_;
  fs::path exe_;
  updatetest::UpdateServer server_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::unique_ptr<app::updates::HttpUpdater> updater_;
};

TEST_F(Updates, GoodPackageInstallsWithProgressThenRestarts) {
  const auto package = package_bytes();
  // Three chunks give three progress events with cumulative counts of 1000, 2000 and 2500 bytes
  // out of 2500.
  offer_signed("1.0.4", package, Reply().in_chunks({1000, 1000, 500}));

  auto answer = await(*app_, app::install_update(app_->runtime(), *app_));

  ASSERT_TRUE(answer) << answer.error();
  auto events = app_->events();
  ASSERT_EQ(events.size(), 4u);
  const std::uint64_t expected[] = {1000, 2000, 2500};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].name, "update-download-progress");
    EXPECT_EQ(events[i].payload, (json{{"downloaded", expected[i]}, {"total", 2500}}));
  }
  EXPECT_EQ(events[3].name, "update-install-starting");
  // The install-starting event carries no payload and comes only after the last progress event.
  EXPECT_TRUE(events[3].payload.is_null());

  EXPECT_EQ(testsupport::read_file(exe_), package);
  EXPECT_TRUE((fs::status(exe_).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(std::distance(fs::directory_iterator(exe_.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(app_->restarts(), 1);
  EXPECT_EQ(logs(),
            (std::vector<std::string>{"[app_lib][INFO] Installing update 1.0.4 (downloading…)",
                                      "[app_lib][INFO] Update download complete, installing…",
                                      "[app_lib][INFO] Update installed, relaunching…"}));
}

TEST_F(Updates, NoAnnouncedSizeGivesTotalZero) {
  // With chunked encoding the updater learns no total, so every progress event reports a total of
  // 0.
  offer_signed("1.0.4", package_bytes(), Reply().in_chunks({1000, 1000, 500}).without_size());

  auto answer = await(*app_, app::install_update(app_->runtime(), *app_));

  ASSERT_TRUE(answer) << answer.error();
  auto events = app_->events();
  ASSERT_GE(events.size(), 2u);
  // Removed so that only progress events remain to check.
  events.pop_back();  // update-install-starting
  for (auto& e : events) EXPECT_EQ(e.payload["total"], 0) << e.payload;
  EXPECT_EQ(events.back().payload["downloaded"], 2500);
  EXPECT_EQ(app_->restarts(), 1);
}

TEST_F(Updates, CheckAnswersTheUpdateInfoAndEmitsNothing) {
  // Adds notes with an escaped quote and a newline, and a publication time, to the manifest.
  offer_signed("1.0.4", package_bytes(), {},
               {{"notes", "Faster \"uploads\"\nand more"}, {"pub_date", "2025-03-04T09:05:07Z"}});

  auto answer = await(*app_, app::check_for_updates(app_->runtime(), *app_));

  ASSERT_TRUE(answer) << answer.error();
  // The manifest's notes and pub_date come back as notes and pubDate, with the time in another
  // format; currentVersion is the running version.
  EXPECT_EQ(*answer, (json{{"version", "1.0.4"},
                           {"currentVersion", "1.0.3"},
                           {"notes", "Faster \"uploads\"\nand more"},
                           {"pubDate", "2025-03-04 9:05:07.0 +00:00:00"}}));
  EXPECT_TRUE(app_->events().empty());
  // A check only reads the manifest and never fetches the package.
  EXPECT_EQ(server_.hits("/package"), 0);
  EXPECT_TRUE(logged(
      R"([app_lib][INFO] Update available: 1.0.3 → 1.0.4 (notes: Some("Faster \"uploads\"\nand more")))"));
}

TEST_F(Updates, StartupCheckAnnouncesANewerVersion) {
  offer_signed("1.0.4", package_bytes());

  app_->runtime().spawn(app::startup_update_check(app_->runtime(), app_));

  ASSERT_TRUE(app_->wait_for_event("update-available"));
  // Without notes or pub_date in the manifest, both fields are JSON null rather than absent.
  EXPECT_EQ(app_->events()[0].payload, (json{{"version", "1.0.4"},
                                             {"currentVersion", "1.0.3"},
                                             {"notes", nullptr},
                                             {"pubDate", nullptr}}));
  EXPECT_TRUE(logged("[app_lib][INFO] Startup update check: 1.0.3 → 1.0.4 available"));
  EXPECT_EQ(app_->events().size(), 1u);
  settle();
}

TEST_F(Updates, RefusedPackagesLeaveTheProgramAsItWas) {
  const auto good = package_bytes();
  auto changed = good;
  // Flips the lowest bit of a padding byte, so the length stays the same and only the signature
  // check can notice.
  changed[1200] ^= 0x01;
  const auto& key = material().release_key;
  struct Case {
    // reason is compared as a prefix of the error, because the wrong-key text goes on after its
    // fixed part.
    const char* name;
    std::string signature;
    std::string served;
    Reply reply;
    // download_completes tells whether an update-install-starting event is expected.
    bool download_completes;
    std::string reason;
  } cases[] = {
      {"wrong key",
       updatetest::sign(good, material().other_key, "version:1.0.4"),
       good,
       {},
       true,
       "signature check failed: the package is signed with key "},
      {"legacy signature",
       updatetest::sign(good, key, "version:1.0.4", true),
       good,
       {},
       true,
       "signature check failed: legacy (not prehashed) signatures are not accepted"},
      {"changed byte",
       updatetest::sign(good, key, "version:1.0.4"),
       changed,
       {},
       true,
       "signature check failed: the package does not match its signature"},
      {"older version named",
       updatetest::sign(good, key, "timestamp:1\tversion:1.0.3"),
       good,
       {},
       true,
       "signature check failed: the signature's trusted comment does not name version 1.0.4"},
      {"longer version named",
       updatetest::sign(good, key, "version:1.0.45"),
       good,
       {},
       true,
       "signature check failed: the signature's trusted comment does not name version 1.0.4"},
      {"not an executable",
       updatetest::sign("#!/bin/sh\necho hi\n", key, "version:1.0.4"),
       "#!/bin/sh\necho hi\n",
       {},
       true,
       "installation failed: the package is not an executable for this system"},
      {"truncated download", updatetest::sign(good, key, "version:1.0.4"), good,
       Reply().in_chunks({1000, 500, 1000}).cut(1500), false,
       "download failed: " + server_.url("/package")},
      {"package not served", updatetest::sign(good, key, "version:1.0.4"), good,
       Reply().with_status(404), false,
       "download failed: " + server_.url("/package") + " answered HTTP 404"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case keeps event and restart counts apart, while the same updater is reused.
    app_ = std::make_shared<FakeApp>();
    app_->set_updater(updater_.get());
    offer("1.0.4", c.signature);
    c.reply.body = c.served;
    server_.set("/package", c.reply);

    auto answer = await(*app_, app::install_update(app_->runtime(), *app_));

    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Update install failed: " + c.reason)) << answer.error();
    EXPECT_TRUE(logged("[app_lib][ERROR] " + answer.error()));
    auto names = app_->event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "update-install-starting"),
              c.download_completes ? 1 : 0);
    EXPECT_EQ(app_->restarts(), 0);
    expect_old_program_untouched();
  }
}

TEST_F(Updates, TheRunningOrAnOlderVersionIsNoUpdate) {
  // Equal versions with build metadata, pre-releases of the running version, and lower versions
  // all count as not newer; "0.9.12" below "1.0.2" shows the comparison is numeric, not textual.
  for (const char* version : {"1.0.3", "1.0.3+build.9", "1.0.3-rc.1", "1.0.2", "0.9.12"}) {
    SCOPED_TRACE(version);
    app_ = std::make_shared<FakeApp>();
    app_->set_updater(updater_.get());
    offer_signed(version, package_bytes());

    auto checked = await(*app_, app::check_for_updates(app_->runtime(), *app_));
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(checked->is_null());
    EXPECT_TRUE(logged("[app_lib][INFO] No update available (current: 1.0.3)"));

    // install_update re-checks the manifest and refuses without downloading.
    auto installed = await(*app_, app::install_update(app_->runtime(), *app_));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "No update available");

    app_->runtime().spawn(app::startup_update_check(app_->runtime(), app_));
    EXPECT_TRUE(wait_for_log_prefix("[app_lib][INFO] Startup update check: no update"));
    settle();
    util::app_log().info("-- next --");  // keeps the next case's lines apart

    EXPECT_TRUE(app_->events().empty());
    EXPECT_EQ(server_.hits("/package"), 0);
    expect_old_program_untouched();
  }
}

TEST_F(Updates, TheSecondEndpointServesWhenTheFirstFails) {
  // Shorter than the silent endpoint's 2500 ms delay, so that endpoint times out and the updater
  // moves on to the next one.
  util::timing().update_stall_timeout = 800ms;
  offer_signed("1.0.4", package_bytes());
  server_.set("/error.json", Reply::of("oops").with_status(500));
  server_.set("/garbage.json", Reply::of("<html>"));
  server_.set("/silent.json", Reply::of("{}").after(2500ms));
  const testsupport::RefusingPort closed;
  // Four kinds of first-endpoint failure: a refused connection, HTTP 500, a body that is not JSON,
  // and no answer in time.
  for (auto first : {updatetest::closed_url(closed, "/latest.json"), server_.url("/error.json"),
                     server_.url("/garbage.json"), server_.url("/silent.json")}) {
    SCOPED_TRACE(first);
    use_settings(settings({first, server_.url("/latest.json")}));
    auto answer = await(*app_, app::check_for_updates(app_->runtime(), *app_));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["version"], "1.0.4");
  }

  use_settings(settings({server_.url("/error.json"), server_.url("/garbage.json")}));
  auto answer = await(*app_, app::check_for_updates(app_->runtime(), *app_));
  ASSERT_FALSE(answer);
  // When every endpoint fails, each one's failure appears, in endpoint order, joined with "; ".
  EXPECT_TRUE(answer.error().starts_with("Update check failed: " + server_.url("/error.json") +
                                         " answered HTTP 500; " + server_.url("/garbage.json") +
                                         ": the release manifest is malformed: "))
      << answer.error();
  EXPECT_TRUE(logged("[app_lib][WARN] " + answer.error()));
}

TEST_F(Updates, ServersAreTrustedOnlyWithAVerifiedCertificate) {
  offer_signed("1.0.4", package_bytes());
  auto s = settings({server_.url("/latest.json")});
  // Without a CA file the server certificate cannot be verified, and the check must fail rather
  // than connect anyway.
  s.ca_file.clear();  // the system's store does not know the test CA
  use_settings(s);

  auto answer = await(*app_, app::check_for_updates(app_->runtime(), *app_));

  ASSERT_FALSE(answer);
  EXPECT_TRUE(
      answer.error().starts_with("Update check failed: " + server_.url("/latest.json") + ": "))
      << answer.error();
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

TEST_F(Updates, NoNetworkAtStartIsOnlyLogged) {
  util::timing().update_check_delay = 300ms;
  const testsupport::RefusingPort closed_a, closed_b;
  use_settings(settings(
      {updatetest::closed_url(closed_a, "/a.json"), updatetest::closed_url(closed_b, "/b.json")}));
  const auto started = std::chrono::steady_clock::now();

  app_->runtime().spawn(app::startup_update_check(app_->runtime(), app_));

  ASSERT_TRUE(
      wait_for_log_prefix("[app_lib][WARN] Startup update check failed: https://127.0.0.1:"));
  // No failure arrives before 300 ms, so the start-up delay comes before the first request.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // A failed start-up check only logs and emits no events.
  EXPECT_TRUE(app_->events().empty());
  settle();
}

TEST_F(Updates, UnusableSettingsMeanTheUpdaterIsNotConfigured) {
  auto http = settings({"http://127.0.0.1:1/latest.json"});
  auto none = settings({});
  auto bad_key = settings({server_.url("/latest.json")});
  bad_key.pubkey = "bm90IGEga2V5";
  struct Case {
    const char* name;
    // Each case applies both to a check and to an install.
    std::optional<app::updates::UpdaterSettings> settings;  // none: no updater registered
    std::string reason;
  } cases[] = {
      {"plain http endpoint", http,
       "update endpoint http://127.0.0.1:1/latest.json is not an https address"},
      {"no endpoints", none, "no update endpoints are set"},
      {"not a key", bad_key, "the update key is not a minisign public key (not a key file)"},
      {"no updater", std::nullopt, "no updater is registered"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_shared<FakeApp>();
    // In the "no updater" case the fresh app gets no updater, though updater_ from an earlier case
    // still exists.
    if (c.settings) {
      use_settings(*c.settings);
    }
    const std::string text = "Updater not configured: " + c.reason;

    auto checked = await(*app_, app::check_for_updates(app_->runtime(), *app_));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), text);
    EXPECT_TRUE(logged("[app_lib][WARN] " + text));

    const auto lines = logs().size();
    auto installed = await(*app_, app::install_update(app_->runtime(), *app_));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), text);
    // An unchanged line count shows install_update returns the error without logging it.
    EXPECT_EQ(logs().size(), lines);  // install_update logs nothing here

    app_->runtime().spawn(app::startup_update_check(app_->runtime(), app_));
    // The start-up check logs the same reason under its own prefix and emits nothing.
    EXPECT_TRUE(wait_for_log_prefix("[app_lib][WARN] Updater unavailable on startup: " + c.reason));
    settle();
    EXPECT_TRUE(app_->events().empty());
  }
}

// The quit ends every update transfer where it is: a start-up check that waits on a server silent
// after the TLS handshake, and a download that keeps receiving. Nothing is installed, no part of
// the package stays beside the program, and nothing holds the app afterwards.
TEST_F(Updates, TheQuitEndsEveryTransferAndInstallsNothing) {
  // A five-minute stall timeout means only the quit can end either transfer within the 10 s
  // checked below.
  util::timing().update_stall_timeout = 300s;
  const auto& certificates = testsupport::test_certificates();
  testsupport::FakeServer silent(
      testsupport::FakeServer::Tls{certificates.server_cert, certificates.server_key});
  // With stall set, the fake server accepts the request but never answers it.
  testsupport::Reply never;
  never.stall = true;
  silent.on("GET", "/latest.json", never);
  // 300 chunks 60 ms apart: the package would keep arriving for some 18 s.
  offer_signed("1.0.4", package_bytes(), Reply().in_chunks(std::vector<std::size_t>(300, 8)));

  for (bool download : {false, true}) {
    SCOPED_TRACE(download ? "download" : "check");
    app_ = std::make_shared<FakeApp>();
    if (download) {
      use_settings(settings({server_.url("/latest.json")}));
      app_->runtime().spawn([](std::shared_ptr<FakeApp> app) -> asio::awaitable<void> {
        co_await app::install_update(app->runtime(), *app);
      }(app_));
      // Two progress events show the download is under way before the quit.
      ASSERT_TRUE(app_->wait_for_event("update-download-progress", 2));
    } else {
      auto s = settings({silent.url() + "/latest.json"});
      // The silent server has its own certificates, so its CA replaces the fixture's.
      s.ca_file = certificates.ca_cert;
      use_settings(s);
      app_->runtime().spawn(app::startup_update_check(app_->runtime(), app_));
      // Waits up to 2000 × 10 ms for the check's request to arrive, so the quit happens while the
      // check waits for an answer.
      for (int i = 0; i < 2000 && silent.requests("GET", "/latest.json").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      ASSERT_FALSE(silent.requests("GET", "/latest.json").empty());
    }

    const auto began = std::chrono::steady_clock::now();
    app_->end_event_loop();
    app::quit_in_order(app_->core());
    // Far below the stall time-out and the package's time on the wire: only a wait fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    // A use count of 1 means no detached task still holds the app after the quit.
    EXPECT_EQ(app_.use_count(), 1);
    auto names = app_->event_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "update-install-starting"), 0);
    EXPECT_EQ(app_->restarts(), 0);
    expect_old_program_untouched();
  }
}

TEST(UpdaterReleaseSettings, TheBuiltInValuesAreUsable) {
  auto s = app::updates::release_updater_settings();
  ASSERT_EQ(s.endpoints.size(), 2u);
  for (auto& e : s.endpoints) {
    EXPECT_TRUE(e.starts_with("https://")) << e;
    EXPECT_TRUE(e.ends_with("/downloads/latest.json")) << e;
  }
  EXPECT_NE(s.endpoints[0].substr(0, s.endpoints[0].find('/', 8)),
            s.endpoints[1].substr(0, s.endpoints[1].find('/', 8)));
  EXPECT_EQ(s.pubkey.size(), 152u);
  EXPECT_EQ(s.windows_install_mode, "passive");
  // obtain with empty arguments must build a client from the built-in settings.
  auto client = app::updates::HttpUpdater(s).obtain({});
  EXPECT_TRUE(client) << client.error();
}

}  // namespace
