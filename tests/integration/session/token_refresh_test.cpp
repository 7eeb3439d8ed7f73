/*
 * Drives refresh_and_save_token against the fixture's server and stored configuration. A refresh
 * posts the stored refresh token with no Authorization or client header. It saves only the new
 * access token, keeps the old refresh token even when the reply carries a new one, and writes
 * tokens.json but not config.json. Each failure returns an error text and writes nothing. The last
 * test records that a refresh racing with a new configuration is not coordinated.
 */
#include "app/token_refresh.hpp"

#include <filesystem>

#include "session_fixture.hpp"

namespace sessiontest {
namespace {

namespace fs = std::filesystem;

class TokenRefresh : public SessionTest {
 protected:
  // The fixture's run awaits the operation and hands back its token or its error text.
  std::expected<std::string, std::string> refresh() {
    return run(app::refresh_and_save_token(*fake_));
  }
};

TEST_F(TokenRefresh, StoresTheNewAccessTokenAndKeepsTheRefreshToken) {
  server_.on(
      "POST", "/webadmin/api/auth/refresh",
      Reply::json(
          R"({"data":{"accessToken":"ACCESS-SECRET-1","refreshToken":"REFRESH-SECRET-x"}})"));
  auto token = refresh();
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "ACCESS-SECRET-1");

  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/webadmin/api/auth/refresh");
  // The fixture's starting configuration holds this refresh token.
  EXPECT_EQ(sent[0].body, R"({"refreshToken":"REFRESH-SECRET-old"})");
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_FALSE(sent[0].has_header("X-Client-ID"));

  EXPECT_EQ(config().auth_token, "ACCESS-SECRET-1");
  // The refreshToken in the reply is ignored: the stored one stays.
  EXPECT_EQ(config().refresh_token, "REFRESH-SECRET-old");
  EXPECT_EQ(tokens_file(),
            R"({"auth_token":"ACCESS-SECRET-1","refresh_token":"REFRESH-SECRET-old"})");
  EXPECT_FALSE(fs::exists(home_.config_dir() / "config.json"));  // only the token changed
  EXPECT_TRUE(logged("[app_lib][INFO] Access token refreshed\n"));
}

TEST_F(TokenRefresh, WithoutARefreshTokenNothingIsSent) {
  // The nullopt refresh token makes the call fail before any request is made.
  set_config(server_.url(), kOnPrem, "ACCESS-SECRET-old", std::nullopt, "ann");
  auto token = refresh();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "No refresh token — please re-pair the app");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TokenRefresh, FailuresStoreNothing) {
  // The replies are served in turn, one per request. The first is a 500. The second has
  // accessToken at the top level rather than under data, so it counts as missing. The third is a
  // body that is not JSON.
  server_.on(
      "POST", "/webadmin/api/auth/refresh",
      std::vector<Reply>{Reply::json("{}", 500),
                         Reply::json(R"({"accessToken":"ACCESS-SECRET-2"})"), Reply::text("nope")});
  // exact compares the whole error text; otherwise only a non-empty error is required, as for the
  // unparsable body.
  struct Case {
    std::string prefix;
    bool exact;
  } cases[] = {{"Token refresh failed (500 Internal Server Error)", true},
               {"No accessToken in refresh response", true},
               {"", false}};
  for (const auto& c : cases) {
    auto token = refresh();
    ASSERT_FALSE(token.has_value());
    if (c.exact) {
      EXPECT_EQ(token.error(), c.prefix);
    } else {
      EXPECT_FALSE(token.error().empty());
    }
  }
  // Nothing listens on a free port, so the connection fails, which gives the "Token refresh
  // failed: " prefix rather than a status text.
  set_config("http://127.0.0.1:" + std::to_string(testsupport::free_port()), kOnPrem,
             "ACCESS-SECRET-old", "REFRESH-SECRET-old", "ann");
  auto refused = refresh();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Token refresh failed: ")) << refused.error();

  // With the configuration lock poisoned, refresh returns the lock's error instead of sending.
  poison_config();
  auto poisoned = refresh();
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");

  // No failure above created tokens.json or logged a success.
  EXPECT_FALSE(fs::exists(home_.config_dir() / "tokens.json"));
  EXPECT_FALSE(logged("Access token refreshed"));
}

// A refresh that overlaps a new pairing puts its token into whatever configuration is then in
// force, with the refresh token it read at its start.
TEST_F(TokenRefresh, IsNotCoordinatedWithOtherChangesOfTheConfiguration) {
  // The 300 ms delay keeps the request open long enough for set_config to land while it is in
  // flight.
  Reply slow = Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-3"}})");
  slow.delay = std::chrono::milliseconds(300);
  server_.on("POST", "/webadmin/api/auth/refresh", slow);
  auto pending = std::async(std::launch::async, [this] { return refresh(); });
  while (server_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  set_config("https://other.example", "/other", "ACCESS-SECRET-other", "REFRESH-SECRET-other",
             "bo");
  auto token = pending.get();
  ASSERT_TRUE(token.has_value()) << token.error();
  auto now = config();
  EXPECT_EQ(now.server_url, "https://other.example");
  // The new access token overwrites the configuration that replaced the old one, while that
  // configuration's own refresh token stays.
  EXPECT_EQ(now.auth_token, "ACCESS-SECRET-3");
  EXPECT_EQ(now.refresh_token, "REFRESH-SECRET-other");
  // The file gets the refresh token that was read when the refresh began, so file and memory now
  // disagree.
  EXPECT_EQ(tokens_file(),
            R"({"auth_token":"ACCESS-SECRET-3","refresh_token":"REFRESH-SECRET-old"})");
}

}  // namespace
}  // namespace sessiontest
