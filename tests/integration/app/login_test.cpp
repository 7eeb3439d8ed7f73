#include "app/login.hpp"

#include <filesystem>

#include "session_fixture.hpp"

namespace sessiontest {
namespace {

namespace fs = std::filesystem;

class Login : public SessionTest {
 protected:
  std::expected<nlohmann::ordered_json, std::string> login(
      const std::string& username = "ann", const std::string& password = "PW-SECRET-1") {
    return run(app::connect_to_server(fake_->session(), server_.url(), username, password));
  }
};

TEST_F(Login, OnPremisesLoginReplacesTheConfigurationAndDropsTheRefreshToken) {
  set_config("https://paired.example", "/webadmin/api", "ACCESS-SECRET-old", "REFRESH-SECRET-old",
             "old");
  server_.on("POST", "/webadmin/api/login", Reply::json(R"({"token":"ACCESS-SECRET-1"})"));
  auto answer = login("  ", "PW-SECRET-1");  // a user name of blanks is kept as typed
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // the page form, keys in their written order
  EXPECT_EQ(answer->dump(), R"({"serverUrl":")" + server_.url() +
                                R"(","apiBase":"/webadmin/api","username":"  ",)"
                                R"("clientId":")" +
                                kClientId + R"("})");
  auto sent = server_.requests("POST", "/webadmin/api/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"password":"PW-SECRET-1","username":"  "})");
  EXPECT_EQ(sent[0].header("X-Client-ID"), kClientId);
  EXPECT_FALSE(sent[0].has_header("Authorization"));

  auto now = config();
  EXPECT_EQ(now.server_url, server_.url());
  EXPECT_EQ(now.api_base, "/webadmin/api");
  EXPECT_EQ(now.client_id, kClientId);
  EXPECT_EQ(now.auth_token, "ACCESS-SECRET-1");
  EXPECT_EQ(now.refresh_token, std::nullopt);
  EXPECT_EQ(now.username, "  ");
  EXPECT_EQ(tokens_file(), R"({"auth_token":"ACCESS-SECRET-1"})");
  EXPECT_TRUE(testsupport::read_file(home_.config_dir() / "config.json")
                  .find("\"serverUrl\": \"" + server_.url() + "\"") != std::string::npos);
}

TEST_F(Login, HostedLoginSendsTheUserNameAsEmail) {
  set_config("", kHosted, std::nullopt, std::nullopt, std::nullopt);
  server_.on(
      "POST", "/api/auth/login",
      Reply::json(
          R"({"data":{"accessToken":"ACCESS-SECRET-2","refreshToken":"REFRESH-SECRET-2"}})"));
  auto answer = login("ann@example.com", "PW-SECRET-2");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["apiBase"], kHosted);
  EXPECT_EQ(server_.requests()[0].body, R"({"email":"ann@example.com","password":"PW-SECRET-2"})");
  EXPECT_EQ(config().auth_token, "ACCESS-SECRET-2");
  EXPECT_EQ(config().refresh_token, std::nullopt);  // a manual login never stores one
}

// Where each flavour finds its token, and what it answers when it does not.
TEST_F(Login, TokenRules) {
  struct Case {
    const char* api_base;
    const char* response;
    std::optional<std::string> token;  // nullopt: the error below
    const char* error;
  } cases[] = {
      {kOnPrem, R"({"data":{"token":"ACCESS-SECRET-3"}})", "ACCESS-SECRET-3", ""},
      {kOnPrem, R"({"token":"ACCESS-SECRET-4","data":{"token":"ACCESS-SECRET-x"}})",
       "ACCESS-SECRET-4", ""},
      {kOnPrem, R"({"token":null,"data":{"token":"ACCESS-SECRET-5"}})", std::nullopt,
       "No token in response"},
      {kOnPrem, R"({"token":7})", std::nullopt, "No token in response"},
      {kOnPrem, R"({})", std::nullopt, "No token in response"},
      {kHosted, R"({"accessToken":"ACCESS-SECRET-6"})", std::nullopt, "No accessToken in response"},
      {kHosted, R"({"data":{"accessToken":false}})", std::nullopt, "No accessToken in response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    set_config("https://before.example", c.api_base, "ACCESS-SECRET-before", std::nullopt,
               std::nullopt);
    const std::string path = std::string(c.api_base) +
                             (std::string_view(c.api_base) == kOnPrem ? "/login" : "/auth/login");
    server_.on("POST", path, Reply::json(c.response));
    auto answer = login();
    if (c.token) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(config().auth_token, *c.token);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.error);
      EXPECT_EQ(config().server_url, "https://before.example");
      EXPECT_EQ(config().auth_token, "ACCESS-SECRET-before");
    }
  }
}

TEST_F(Login, FailuresLeaveEverythingAsItWas) {
  server_.on("POST", "/webadmin/api/login",
             std::vector<Reply>{Reply::json("{}", 401), Reply::text("not json")});
  auto rejected = login();
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error(), "Login failed (401 Unauthorized)");
  auto garbled = login();
  ASSERT_FALSE(garbled.has_value());
  EXPECT_FALSE(garbled.error().empty());

  const testsupport::RefusingPort dead;
  auto refused = run(app::connect_to_server(fake_->session(), dead.url(), "ann", "PW-SECRET-3"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Connection failed: ")) << refused.error();

  poison_config();
  auto poisoned = login();
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");

  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_FALSE(fs::exists(home_.config_dir() / "tokens.json"));
  EXPECT_FALSE(fs::exists(home_.config_dir() / "config.json"));
}

// A login that could not be stored is a failed login; the session before it stays.
class UnstoredLogin : public Login {
 protected:
  std::optional<std::string> attempt() {
    server_.on("POST", "/webadmin/api/login", Reply::json(R"({"token":"ACCESS-SECRET-7"})"));
    auto answer = login();
    if (answer) return std::nullopt;
    return answer.error();
  }
};

TEST_F(UnstoredLogin, IsAnsweredAsAFailureAndKeepsTheSessionBefore) {
  expect_unstored_sessions_change_nothing([this] { return attempt(); });
  EXPECT_TRUE(logged("[app_lib][ERROR] Failed to write " +
                     (home_.config_dir() / "config.json").string() +
                     ": Is a directory (os error 21)\n"))
      << log_text();
}

TEST_F(UnstoredLogin, AFullConfigurationFolder) {
  if (!expect_full_folder_changes_nothing([this] { return attempt(); })) {
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  }
}

}  // namespace
}  // namespace sessiontest
