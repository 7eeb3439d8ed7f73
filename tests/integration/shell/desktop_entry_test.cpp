// The desktop entry that claims tavrelund:// links, as the install script writes it: read back by
// a parser of the desktop-entry rules, and followed by the system's own xdg-open on a display
// with no known desktop, where xdg-open falls back to reading the entry itself.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_support.hpp"
#include "webdriver.hpp"
#include "x_window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What tells xdg-open which desktop runs; none of it may reach it here.
const char* const kDesktopVariables[] = {"XDG_CURRENT_DESKTOP",      "XDG_SESSION_DESKTOP",
                                         "DESKTOP_SESSION",          "GNOME_DESKTOP_SESSION_ID",
                                         "KDE_FULL_SESSION",         "MATE_DESKTOP_SESSION_ID",
                                         "LXQT_SESSION_CONFIG",      "DESKTOP",
                                         "DBUS_SESSION_BUS_ADDRESS", "BROWSER"};

class DesktopEntry : public ::testing::Test {
 protected:
  // Runs `argv` with no desktop set and the data folders in the test's home; its exit status.
  std::optional<int> run(std::vector<std::string> argv, const fs::path& data) {
    std::vector<std::string> env = {"/usr/bin/env"};
    for (const char* name : kDesktopVariables) {
      env.push_back("-u");
      env.push_back(name);
    }
    env.push_back("XDG_DATA_HOME=" + data.string());
    env.push_back("XDG_DATA_DIRS=" + (home.home() / "no-system-data").string());
    argv.insert(argv.begin(), env.begin(), env.end());
    pid_t pid = testsupport::spawn(argv);
    if (pid <= 0) return std::nullopt;
    auto status = testsupport::wait_exit(pid, 60s);
    if (!status) testsupport::stop(pid);
    return status;
  }

  std::optional<int> install(const fs::path& program, const fs::path& data) {
    return run(
        {std::string(TAVRELUND_SOURCE_DIR) + "/scripts/install-desktop-entry.sh", program.string()},
        data);
  }

  // The program copied to `folder`, so that its path is the one the entry must name.
  fs::path program_in(const fs::path& folder) {
    fs::create_directories(folder);
    auto copy = folder / "tavrelund-connect";
    fs::copy_file(TAVRELUND_PROGRAM, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
  }

  // The Exec key as a desktop-entry parser reads it, split into its words.
  std::vector<std::string> exec_words(const fs::path& data) {
    const auto file = data / "applications" / "com.tavrelund.connect.desktop";
    std::vector<std::string> words;
    GKeyFile* keys = g_key_file_new();
    gchar* exec = nullptr;
    gchar** argv = nullptr;
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr) &&
        (exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr)) &&
        g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** w = argv; *w; ++w) words.emplace_back(*w);
    }
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(keys);
    return words;
  }

  std::string exec_line(const fs::path& data) {
    std::ifstream in(data / "applications" / "com.tavrelund.connect.desktop");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("Exec=")) return line.substr(5);
    }
    return {};
  }

  testsupport::TempHome home;
};

TEST_F(DesktopEntry, NamesTheProgramAsTheRulesReadIt) {
  // A path without a reserved character is written as it is.
  const auto plain = program_in(home.home() / "plain");
  ASSERT_EQ(install(plain, home.home() / "data-plain"), 0);
  EXPECT_EQ(exec_line(home.home() / "data-plain"), plain.string() + " %u");

  // A path with a blank is reached through a link whose path needs no quoting.
  const auto spaced = program_in(home.home() / "Tavrelund Apps");
  const auto data = home.home() / "data";
  ASSERT_EQ(install(spaced, data), 0);
  const auto words = exec_words(data);
  ASSERT_EQ(words.size(), 2u) << exec_line(data);
  EXPECT_EQ(words[1], "%u");
  EXPECT_EQ(words[0].find(' '), std::string::npos) << words[0];
  EXPECT_EQ(fs::canonical(words[0]), fs::canonical(spaced));

  // Where no such link can be made, the path is quoted and escaped: every reserved character,
  // the backslash and the percent sign come back as they were.
  const auto odd = program_in(home.home() / "odd \"q\" 'a' $HOME `x` \\ 5% #(;&|<>~*?)");
  const auto odd_data = home.home() / "data \"with\" $reserved";
  ASSERT_EQ(install(odd, odd_data), 0);
  auto odd_words = exec_words(odd_data);
  ASSERT_EQ(odd_words.size(), 2u) << exec_line(odd_data);
  // %% stands for one percent sign once the field codes are expanded.
  std::string expanded = odd_words[0];
  for (auto at = expanded.find("%%"); at != std::string::npos; at = expanded.find("%%", at + 1)) {
    expanded.erase(at, 1);
  }
  EXPECT_EQ(expanded, odd.string()) << exec_line(odd_data);
}

// The system's xdg-open with no desktop it knows: the link in the entry reaches the program that
// runs already, though the program's path holds a blank.
TEST_F(DesktopEntry, XdgOpenWithoutADesktopHandsTheLinkToTheRunningProgram) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
  ASSERT_TRUE(fs::exists(TAVRELUND_XDG_OPEN)) << "xdg-open is missing: run scripts/setup.sh";
  const auto program = program_in(home.home() / "Tavrelund Apps");
  const auto data = home.home() / "data";
  ASSERT_EQ(install(program, data), 0);

  const pid_t running = testsupport::spawn({program.string()});
  ASSERT_GT(running, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() { testsupport::stop(pid); }
  } reaper{running};
  ASSERT_TRUE(testsupport::wait_for_window(running, 60s));

  const std::string link =
      "tavrelund://connect?server=http%3A%2F%2F127.0.0.1%3A9&pairingToken=x&via=xdg-open";
  EXPECT_EQ(run({TAVRELUND_XDG_OPEN, link}, data), 0);

  const auto log_file = home.state_dir() / "com.tavrelund.connect" / "Tavrelund Connect.log";
  const std::string handed =
      "Single-instance: duplicate launch caught, argv=[\"" + exec_words(data).at(0) +
      "\", \"tavrelund://connect?server=http%3A%2F%2F127.0.0.1%3A9&pairingToken=&via=xdg-open\"]";
  std::string log;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    log = testsupport::read_file(log_file);
    if (log.find(handed) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(log.find(handed), std::string::npos) << log;

  ASSERT_TRUE(testsupport::close_windows_of(running));
  EXPECT_EQ(testsupport::wait_exit(running, 30s), 0);
  reaper.pid = 0;
}

}  // namespace
