/*
 * Checks refresh_and_save_token against fake servers. A good answer stores only the new access
 * token. A missing refresh token, a server or API base that is not the configured one, a failing
 * answer, a poisoned lock, or a session change while the request is out each leave the stored
 * tokens as they were. The TokenRefresh fixture adds a second server to pair with, and a helper
 * that passes the configured server and API base. The last test holds the server's answer back
 * until the session has changed, then compares the configuration and tokens.json with what the
 * change left.
 */
#include "app/token_refresh.hpp"

#include "app/config_commands.hpp"
#include "app/pairing.hpp"

#include <filesystem>
#include <functional>
#include <future>

#include "session_fixture.hpp"

namespace sessiontest {
namespace {

namespace fs = std::filesystem;

class TokenRefresh : public SessionTest {
 protected:
  // Used only by the "pairing with another server" case; its exchange route hands out a token pair
  // different from server_'s.
  FakeServer other_;  // another server to pair with

  // The configuration is read at call time, so the server and API base always match the current
  // session; a failure then comes from the answer, the lock or a later change, not from a stale
  // address.
  std::expected<std::string, std::string> refresh() {
    const auto now = config();  // on behalf of a caller whose token the configured server refused
    return run(app::refresh_and_save_token(fake_->session(), now.server_url, now.api_base));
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

  // Exactly one request proves the refresh makes no retry and no follow-up call.
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/webadmin/api/auth/refresh");
  // The stored refresh token travels in the JSON body, not in a header.
  EXPECT_EQ(sent[0].body, R"({"refreshToken":"REFRESH-SECRET-old"})");
  // Neither the refused access token nor a client id is sent with the refresh call.
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_FALSE(sent[0].has_header("X-Client-ID"));

  EXPECT_EQ(config().auth_token, "ACCESS-SECRET-1");
  // The answer also carried a refresh token, yet the stored one stays the old one.
  EXPECT_EQ(config().refresh_token, "REFRESH-SECRET-old");
  // tokens.json holds just the two token fields, in this key order.
  EXPECT_EQ(tokens_file(),
            R"({"auth_token":"ACCESS-SECRET-1","refresh_token":"REFRESH-SECRET-old"})");
  EXPECT_FALSE(fs::exists(home_.config_dir() / "config.json"));  // only the token changed
  EXPECT_TRUE(logged("[app_lib][INFO] Access token refreshed\n"));
}

TEST_F(TokenRefresh, WithoutARefreshTokenNothingIsSent) {
  // Passes std::nullopt as the refresh token, so only an access token is configured.
  set_config(server_.url(), kOnPrem, "ACCESS-SECRET-old", std::nullopt, "ann");
  auto token = refresh();
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), "No refresh token — please re-pair the app");
  // The missing token is caught before any request is made.
  EXPECT_TRUE(server_.requests().empty());
}

// A caller still working with the server of an earlier session (a processing run, a channel
// list) must not get the configured session's new token for it.
TEST_F(TokenRefresh, ForAServerThatIsNoLongerConfiguredNothingIsSent) {
  server_.on("POST", "/webadmin/api/auth/refresh",
             Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-w"}})"));
  // The first pair changes only the server and the second only the API base; either mismatch alone
  // must stop the refresh.
  for (const auto& [server, api_base] :
       {std::pair{std::string("https://earlier.example"), std::string(kOnPrem)},
        std::pair{server_.url(), std::string("/earlier")}}) {
    SCOPED_TRACE(server + api_base);
    auto token = run(app::refresh_and_save_token(fake_->session(), server, api_base));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "Session changed during token refresh");
  }
  // The route above would have answered successfully, so an empty request list and the unchanged
  // token show that the session check comes before sending.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(config().auth_token, "ACCESS-SECRET-old");
  EXPECT_FALSE(fs::exists(home_.config_dir() / "tokens.json"));
}

TEST_F(TokenRefresh, FailuresStoreNothing) {
  // The replies are used one per refresh call, in order, and the cases below match them by
  // position: an HTTP 500, a token outside "data", and a body that is not JSON.
  server_.on(
      "POST", "/webadmin/api/auth/refresh",
      std::vector<Reply>{Reply::json("{}", 500),
                         Reply::json(R"({"accessToken":"ACCESS-SECRET-2"})"), Reply::text("nope")});
  // With exact set, the whole error text is compared; otherwise the test only requires some error.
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
  // The port refuses connections, so the failure comes from the transport and has no HTTP status
  // in its text.
  const testsupport::RefusingPort dead;
  set_config(dead.url(), kOnPrem, "ACCESS-SECRET-old", "REFRESH-SECRET-old", "ann");
  auto refused = refresh();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Token refresh failed: ")) << refused.error();

  poison_config();
  // server_.url() is no longer the configured server, which is the dead port, yet the expected
  // error is the poisoned lock's, so the lock failure is reported before any session comparison.
  auto poisoned = run(app::refresh_and_save_token(fake_->session(), server_.url(), kOnPrem));
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");

  EXPECT_FALSE(fs::exists(home_.config_dir() / "tokens.json"));
  EXPECT_FALSE(logged("Access token refreshed"));
}

// The server's answer is held back while the session changes: the token it brings belongs to a
// session that is gone and must not reach the configuration now in force.
TEST_F(TokenRefresh, StoresNothingWhenTheSessionChangedMeanwhile) {
  // tokens_afterwards of std::nullopt means tokens.json is compared only with its state right
  // after the change.
  struct Change {
    const char* what;
    std::function<void()> make;
    std::optional<std::string> tokens_afterwards;  // what tokens.json holds in the end
  } changes[] = {
      {"logout",
       [this] {
         auto now = config();
         now.auth_token.reset();
         now.refresh_token.reset();
         ASSERT_TRUE(app::save_config(fake_->state(), now).has_value());
       },
       "{}"},
      {"pairing with another server",
       [this] {
         // The fake's confirm answer stays true for the following case as well.
         fake_->set_confirm_auto_answer(true);
         app::process_deep_link_urls(
             fake_->pairings(), handle_,
             {"tavrelund://connect?server=" + other_.url() + "&pairingToken=PAIR-SECRET-r"});
         ASSERT_TRUE(fake_->wait_for_event("pairing-success"));
       },
       R"({"auth_token":"ACCESS-SECRET-p","refresh_token":"REFRESH-SECRET-p"})"},
      {"pairing with the same server again",
       [this] {
         // The previous case already emitted a pairing-success event, so wait_for_event would
         // succeed at once; instead the events are counted and the loop waits for a new one,
         // bounded by kEventLimit.
         const auto events = fake_->events().size();
         app::process_deep_link_urls(
             fake_->pairings(), handle_,
             {"tavrelund://connect?server=" + server_.url() + "&pairingToken=PAIR-SECRET-q"});
         const auto end = std::chrono::steady_clock::now() + testsupport::kEventLimit;
         while (fake_->events().size() == events && std::chrono::steady_clock::now() < end) {
           std::this_thread::sleep_for(std::chrono::milliseconds(2));
         }
         ASSERT_EQ(fake_->events().back().name, "pairing-success");
       },
       R"({"auth_token":"ACCESS-SECRET-q","refresh_token":"REFRESH-SECRET-q"})"},
      {"new refresh token for the same server",
       [this] { set_config(server_.url(), kOnPrem, "ACCESS-SECRET-n", "REFRESH-SECRET-n", "ann"); },
       std::nullopt},
  };
  // The exchange routes give each pairing its own token pair, which tokens_afterwards expects to
  // find.
  server_.on(
      "POST", "/webadmin/api/pair/exchange",
      Reply::json(
          R"({"data":{"accessToken":"ACCESS-SECRET-q","refreshToken":"REFRESH-SECRET-q"}})"));
  other_.on("POST", "/webadmin/api/pair/exchange",
            Reply::json(
                R"({"data":{"accessToken":"ACCESS-SECRET-p","refreshToken":"REFRESH-SECRET-p"}})"));
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    // Each case starts from the same configuration and no tokens.json, so what a case leaves
    // behind cannot mask the next one.
    set_config(server_.url(), kOnPrem, "ACCESS-SECRET-old", "REFRESH-SECRET-old", "ann");
    fs::remove(home_.config_dir() / "tokens.json");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler blocks until the test releases it; the wait is bounded by kEventLimit, so a
    // failed case does not hold the server forever.
    server_.on("POST", "/webadmin/api/auth/refresh",
               [released](const testsupport::RecordedRequest&) {
                 released.wait_for(testsupport::kEventLimit);
                 return Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-late"}})");
               });
    // Cleared so that the wait below sees only this case's refresh request.
    server_.clear_requests();
    auto pending = std::async(std::launch::async, [this] { return refresh(); });
    // Waiting until the request has reached the server ensures the change happens while the
    // refresh is in flight, not before it starts.
    while (server_.requests("POST", "/webadmin/api/auth/refresh").empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    change.make();
    // Snapshots taken after the change but before the release: whatever differs from them
    // afterwards was written by the late answer.
    const auto after_change = config();
    const bool had_tokens_file = fs::exists(home_.config_dir() / "tokens.json");
    const std::string tokens_after_change = had_tokens_file ? tokens_file() : "";
    release.set_value();

    auto token = pending.get();
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "Session changed during token refresh");
    auto now = config();
    EXPECT_EQ(now.server_url, after_change.server_url);
    EXPECT_EQ(now.auth_token, after_change.auth_token);
    EXPECT_EQ(now.refresh_token, after_change.refresh_token);
    EXPECT_EQ(fs::exists(home_.config_dir() / "tokens.json"), had_tokens_file);
    if (had_tokens_file) {
      EXPECT_EQ(tokens_file(), tokens_after_change);
    }
    if (change.tokens_afterwards) {
      EXPECT_EQ(tokens_file(), *change.tokens_afterwards);
    }
  }
  EXPECT_FALSE(logged("Access token refreshed"));
}

}  // namespace
}  // namespace sessiontest
