/*
 * Tests where the config and token files live and how they are written, loaded and logged. Each
 * test gets a private temporary home with logging directed into it. config.json holds only the
 * four page keys, while the tokens live in a separate owner-only file written through a temporary
 * file and a rename. load_config reads the config first and reads tokens only when the config is
 * usable, falling back to defaults otherwise. The last tests drive the config commands against a
 * shared AppState whose lock an exception can poison.
 */
#include <sys/stat.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/config_commands.hpp"
#include "app/config_file.hpp"
#include "app/config_record.hpp"
#include "app/token_store.hpp"
#include "platform/folders.hpp"
#include "support/test_support.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempHome;
using testsupport::write_file;

namespace {

// Keeps only the permission, setuid, setgid and sticky bits. It returns 0 when stat fails, so a
// missing file never compares equal to 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sorted so comparisons do not depend on directory order; used to show that no temporary file is
// left beside the result.
std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a private home with logging pointed into it.
class ConfigStore : public ::testing::Test {
 protected:
  // The constructor body runs after the home member is constructed, so the log folder resolves
  // inside the temporary home.
  ConfigStore() { util::init_logging_in(*platform::app_log_folder()); }
  std::string log_text() const { return read_file(util::log_file_path()); }
  fs::path config_json() const { return home.config_dir() / "config.json"; }
  fs::path tokens_json() const { return home.config_dir() / "tokens.json"; }
  TempHome home;
};

TEST_F(ConfigStore, PathsAreInTheConfigFolderAndCreateNothing) {
  // The path functions only compute paths; afterwards the config folder must still not exist.
  EXPECT_EQ(app::config_file_path(), config_json());
  EXPECT_EQ(app::tokens_file_path(), tokens_json());
  EXPECT_FALSE(fs::exists(home.config_dir()));
}

TEST_F(ConfigStore, WriteConfigFileCreatesFoldersAndWritesTheFileForm) {
  model::AppConfig c;
  c.server_url = "https://s";
  c.auth_token = "never-written";
  c.client_id = "cid";
  // The auth token set here must not reach config.json. apiBase and username come from the
  // record's defaults.
  ASSERT_TRUE(app::write_config_file(c));
  EXPECT_EQ(read_file(config_json()),
            "{\n  \"serverUrl\": \"https://s\",\n  \"apiBase\": \"/webadmin/api\",\n"
            "  \"username\": null,\n  \"clientId\": \"cid\"\n}");
  EXPECT_EQ(dir_entries(home.config_dir()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigStore, WriteConfigFileIsOwnerOnlyAndReplacesWhole) {
  // The old file is longer and has looser permissions. The result must be exactly the new form,
  // with no leftover bytes and mode 0600 whatever the old mode was.
  write_file(config_json(), std::string(5000, ' ') + "{}");
  ::chmod(config_json().c_str(), 0640);
  model::AppConfig c;
  c.client_id = "x";
  ASSERT_TRUE(app::write_config_file(c));
  EXPECT_EQ(mode_of(config_json()), 0600u);
  EXPECT_EQ(read_file(config_json()), app::config_file_form(c));
  EXPECT_EQ(dir_entries(home.config_dir()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigStore, WriteConfigFileFailureIsItsDisplayText) {
  // A regular file named .config makes creating the config folder fail. The error is the OS text
  // with its errno, in the form "(os error N)".
  write_file(home.home() / ".config", "a file where the folder should be");
  auto r = app::write_config_file(app::default_config());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST_F(ConfigStore, LoadWithoutConfigFileGivesDefaultsAndReadsNoTokens) {
  // tokens.json exists but config.json does not. The tokens must not be loaded, and nothing may be
  // logged or written.
  write_file(tokens_json(), R"({"auth_token":"a"})");
  auto c = app::load_config();
  EXPECT_EQ(c.server_url, "");
  EXPECT_EQ(c.api_base, "/webadmin/api");
  EXPECT_FALSE(c.auth_token);
  EXPECT_EQ(c.client_id.size(), 36u);
  EXPECT_EQ(log_text(), "");
  EXPECT_FALSE(fs::exists(config_json()));
}

TEST_F(ConfigStore, LoadWithMalformedConfigGivesDefaultsSilently) {
  // Empty text, a missing apiBase, a truncated object, a wrong array and invalid UTF-8 each give
  // the default config without tokens, and none of them writes to the log.
  for (const char* bad : {"", "{\"serverUrl\":\"s\"}", "{\"serverUrl\":\"s\",\"apiBase\":\"/w\"",
                          "[1,2]", "{\"serverUrl\":\"\xff\",\"apiBase\":\"/w\"}"}) {
    write_file(config_json(), bad);
    write_file(tokens_json(), R"({"auth_token":"a"})");
    auto c = app::load_config();
    EXPECT_EQ(c.server_url, "") << bad;
    EXPECT_FALSE(c.auth_token) << bad;
  }
  EXPECT_EQ(log_text(), "");
}

// An API base is appended to the server address; one that is no plain path could send the
// stored tokens to another host, so such a file is not used.
TEST_F(ConfigStore, LoadRefusesAnApiBaseThatIsNoPlainPath) {
  write_file(tokens_json(), R"({"auth_token":"a","refresh_token":"r"})");
  // The bases carry a host part, a leading double slash, a parent step or a query, or are empty.
  // Each makes load_config return the full default config, with a new client id, no tokens and one
  // error line quoting the rejected base.
  for (const char* base : {"@evil:1/webadmin/api", "//evil/api", "/a/../b", "/api?x", ""}) {
    write_file(config_json(), std::string(R"({"serverUrl":"https://s","apiBase":")") + base +
                                  R"(","username":"u","clientId":"c"})");
    auto c = app::load_config();
    EXPECT_EQ(c.server_url, "") << base;
    EXPECT_EQ(c.api_base, "/webadmin/api") << base;
    EXPECT_NE(c.client_id, "c") << base;
    EXPECT_FALSE(c.auth_token) << base;
    EXPECT_NE(log_text().find("[app_lib][ERROR] Invalid apiBase in config.json: \"" +
                              std::string(base) + "\"; using the default configuration\n"),
              std::string::npos)
        << log_text();
  }
  // Every token log line contains "tokens", so its absence shows the tokens file was never opened.
  EXPECT_EQ(log_text().find("tokens"), std::string::npos);  // tokens.json was not read
}

TEST_F(ConfigStore, LoadTakesTokensOnlyFromTokensFile) {
  // A stale authToken in config.json and the unknown key x are both ignored.
  write_file(
      config_json(),
      R"({"serverUrl":"https://s","apiBase":"/w","authToken":"stale","username":"u","clientId":"c","x":1})");
  auto c = app::load_config();
  EXPECT_EQ(c.server_url, "https://s");
  EXPECT_EQ(c.username, "u");
  EXPECT_EQ(c.client_id, "c");
  EXPECT_FALSE(c.auth_token);
  EXPECT_FALSE(c.is_connected());
  // A missing tokens file is an INFO line, not an error, and leaves the config disconnected.
  EXPECT_NE(log_text().find("[app_lib][INFO] No tokens file at " + tokens_json().string() +
                            " (first run or cleared)\n"),
            std::string::npos)
      << log_text();

  write_file(tokens_json(), R"({"auth_token":"abc","refresh_token":"12345"})");
  c = app::load_config();
  EXPECT_EQ(c.auth_token, "abc");
  EXPECT_EQ(c.refresh_token, "12345");
  EXPECT_TRUE(c.is_connected());
  // Only lengths are logged: "abc" gives auth_len=3 and "12345" gives refresh_len=5. The next line
  // checks that the token text itself stays out of the log.
  EXPECT_NE(log_text().find("[app_lib][INFO] Loaded tokens from " + tokens_json().string() +
                            " (auth_len=3, refresh_len=5)\n"),
            std::string::npos);
  EXPECT_EQ(log_text().find("abc"), std::string::npos);
}

TEST_F(ConfigStore, EmptyOrNullTokensReadAsNone) {
  write_file(config_json(), R"({"serverUrl":"https://s","apiBase":"/w"})");
  // An empty object and an explicit null both read as no tokens and log zero lengths. The second
  // search starts past the first match, which proves that both loads logged.
  for (const char* tokens : {"{}", R"({"auth_token":null})"}) {
    write_file(tokens_json(), tokens);
    auto c = app::load_config();
    EXPECT_FALSE(c.auth_token);
    EXPECT_FALSE(c.refresh_token);
  }
  std::string log = log_text();
  auto first = log.find("(auth_len=0, refresh_len=0)");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("(auth_len=0, refresh_len=0)", first + 1), std::string::npos);
}

TEST_F(ConfigStore, UnreadableOrMalformedTokensAreLoggedAsErrors) {
  write_file(config_json(), R"({"serverUrl":"https://s","apiBase":"/w","clientId":"c"})");
  // The duplicate key makes the tokens file fail to parse, yet the config is still used. The error
  // quotes the reader's message with its position but not the token value.
  write_file(tokens_json(), R"({"auth_token":"secret-value","auth_token":"x"})");
  auto c = app::load_config();
  EXPECT_FALSE(c.auth_token);
  EXPECT_EQ(c.client_id, "c");
  EXPECT_NE(log_text().find("[app_lib][ERROR] Failed to parse tokens file: duplicate field "
                            "`auth_token` at line 1 column 41\n"),
            std::string::npos)
      << log_text();

  fs::remove(tokens_json());
  // A folder in place of tokens.json gives a read error with the OS text instead of a parse error.
  fs::create_directory(tokens_json());
  c = app::load_config();
  EXPECT_FALSE(c.auth_token);
  EXPECT_NE(log_text().find("[app_lib][ERROR] Failed to read tokens file: Is a directory (os "
                            "error 21)\n"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(log_text().find("secret-value"), std::string::npos);
}

TEST_F(ConfigStore, ConfigWithoutClientIdGetsANewOneOnEveryLoad) {
  // The generated id is not written back: the file text stays unchanged and each load makes a
  // different id.
  write_file(config_json(), R"({"serverUrl":"","apiBase":"/w"})");
  auto a = app::load_config();
  auto b = app::load_config();
  EXPECT_EQ(a.client_id.size(), 36u);
  EXPECT_NE(a.client_id, b.client_id);
  EXPECT_EQ(read_file(config_json()), R"({"serverUrl":"","apiBase":"/w"})");
}

TEST_F(ConfigStore, SaveTokensWritesOwnerOnlyThroughTheTempFile) {
  write_file(tokens_json(), "old");
  ::chmod(tokens_json().c_str(), 0644);
  // Without a refresh token, only auth_token is written. The old mode 0644 becomes 0600, and no
  // temporary file remains.
  app::save_tokens("abcd", std::nullopt);
  EXPECT_EQ(read_file(tokens_json()), R"({"auth_token":"abcd"})");
  EXPECT_EQ(mode_of(tokens_json()), 0600u);
  EXPECT_EQ(dir_entries(home.config_dir()), std::vector<std::string>{"tokens.json"});
  std::string path = tokens_json().string();
  EXPECT_NE(log_text().find("[app_lib][INFO] Saving tokens to " + path +
                            " (auth_len=4, refresh_len=0)\n"),
            std::string::npos);
  EXPECT_NE(log_text().find("[app_lib][INFO] Saved tokens to " + path + " (verified write)\n"),
            std::string::npos);
  EXPECT_EQ(log_text().find("abcd"), std::string::npos);
}

TEST_F(ConfigStore, SaveTokensCreatesTheFolderAndReplacesALeftoverTempFile) {
  // a leftover temp file, even a link to another file, is replaced rather than written through
  fs::path elsewhere = home.home() / "elsewhere";
  write_file(elsewhere, "keep");
  fs::create_directories(home.config_dir());
  // The temporary path is tokens.json.tmp, here a symlink to a file outside the folder. That file
  // must keep "keep" while the real file receives "{}".
  fs::create_symlink(elsewhere, home.config_dir() / "tokens.json.tmp");
  app::save_tokens(std::nullopt, std::nullopt);
  EXPECT_EQ(read_file(tokens_json()), "{}");
  EXPECT_EQ(read_file(elsewhere), "keep");
  EXPECT_EQ(mode_of(tokens_json()), 0600u);
}

TEST_F(ConfigStore, SaveTokensFailuresAreLogged) {
  write_file(home.home() / ".config", "not a folder");
  // Creating the folder fails because .config is a file, and the returned text equals the logged
  // text after the ERROR tag.
  auto failed = app::save_tokens("a", "b");
  const std::string text = "Failed to create tokens dir " + home.config_dir().string() +
                           ": Not a directory (os error 20)";
  EXPECT_EQ(failed, std::unexpected(text));  // what is logged is what the caller gets
  EXPECT_NE(log_text().find("[app_lib][ERROR] " + text + "\n"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("Saved tokens"), std::string::npos);

  fs::remove(home.home() / ".config");
  // A folder with content sits at tokens.json, so the final rename fails and logs its own message.
  fs::create_directories(tokens_json());  // a folder where the file should go
  fs::create_directories(tokens_json() / "inside");
  app::save_tokens("a", "b");
  EXPECT_NE(log_text().find("[app_lib][ERROR] Failed to rename tokens tmp -> final: "),
            std::string::npos)
      << log_text();
}

TEST_F(ConfigStore, SimultaneousSaveTokensLeaveOneCompletePair) {
  std::vector<std::thread> threads;
  // Eight threads each save twenty pairs whose auth and refresh values share a suffix. Whichever
  // save lands last, the file must hold one matching pair that parses, with no temporary file left
  // and no error logged.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(t) + "-" + std::to_string(i);
        app::save_tokens("auth-" + n, "refresh-" + n);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto tokens = util::json::read_text<app::StoredTokens>(read_file(tokens_json()));
  ASSERT_TRUE(tokens) << tokens.error();
  ASSERT_TRUE(tokens->auth_token);
  // substr(5) drops "auth-", so for example "auth-3-7" must pair with "refresh-3-7".
  EXPECT_EQ("refresh-" + tokens->auth_token->substr(5), tokens->refresh_token);
  EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
  EXPECT_EQ(dir_entries(home.config_dir()), std::vector<std::string>{"tokens.json"});
}

TEST_F(ConfigStore, CommandsOnTheSharedState) {
  // A state built from defaults: the username is null and it is not connected.
  model::AppState state(app::default_config(), {});
  auto page = app::get_config(state);
  ASSERT_TRUE(page);
  EXPECT_TRUE((*page)["username"].is_null());
  EXPECT_EQ(*app::is_connected(state), false);

  model::AppConfig c;
  c.server_url = "https://s";
  c.api_base = "/w";
  c.auth_token = "tok";
  c.refresh_token = "ref";
  c.username = "ann";
  c.client_id = "cid";
  // save_config writes tokens.json and config.json and updates the in-memory config. It is
  // connected now because a server address and an auth token are both set.
  ASSERT_TRUE(app::save_config(state, c));
  EXPECT_EQ(*app::is_connected(state), true);
  EXPECT_EQ(read_file(tokens_json()), R"({"auth_token":"tok","refresh_token":"ref"})");
  EXPECT_EQ(read_file(config_json()), app::config_file_form(c));
  EXPECT_EQ(util::json::compact(*app::get_config(state)),
            R"({"serverUrl":"https://s","apiBase":"/w","username":"ann","clientId":"cid"})");

  // logging out: authToken null, no refreshToken
  c.auth_token.reset();
  c.refresh_token.reset();
  ASSERT_TRUE(app::save_config(state, c));
  EXPECT_EQ(read_file(tokens_json()), "{}");
  EXPECT_EQ(read_file(config_json()), app::config_file_form(c));
  EXPECT_EQ(*app::is_connected(state), false);
  // After logging out, the tokens file is "{}" and the save logs zero lengths.
  EXPECT_NE(log_text().find("(auth_len=0, refresh_len=0)"), std::string::npos);

  // an access token without a server address is not a connection
  c.server_url.clear();
  c.auth_token = "tok";
  ASSERT_TRUE(app::save_config(state, c));
  EXPECT_EQ(*app::is_connected(state), false);
}

TEST_F(ConfigStore, SaveConfigWriteFailureKeepsTheNewConfigInMemory) {
  model::AppState state(app::default_config(), {});
  // A folder at config.json makes the config write fail with the EISDIR text.
  fs::create_directories(config_json() / "x");  // config.json is a folder
  model::AppConfig c = app::default_config();
  c.server_url = "https://s";
  c.auth_token = "t";
  auto r = app::save_config(state, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  // The tokens were already written and the in-memory config updated, so the state still reports
  // connected.
  EXPECT_EQ(*app::is_connected(state), true);
  EXPECT_EQ(read_file(tokens_json()), R"({"auth_token":"t"})");
}

TEST_F(ConfigStore, PoisonedLockAnswersItsText) {
  model::AppState state(app::default_config(), {});
  try {
    // Throwing while the guard is held poisons the lock as the guard unwinds.
    auto guard = state.config.lock();
    throw std::runtime_error("fail inside");
  } catch (const std::exception&) {
  }
  // Every command answers the same text instead of reading or changing the config.
  EXPECT_EQ(app::get_config(state).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(app::is_connected(state).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(app::save_config(state, app::default_config()).error(),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(read_file(tokens_json()), "{}");  // written before the lock was taken
  // config.json is written only after the lock is taken, so the poisoned lock leaves it uncreated.
  EXPECT_FALSE(fs::exists(config_json()));
}

}  // namespace
