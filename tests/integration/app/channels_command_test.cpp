/*
 * Tests fetch_channels through the session fixture against an on-premises fake server. A good
 * answer is rewritten into a fixed record per channel, a 401 leads to one token refresh and one
 * retry with the stored new token, and every other outcome comes back as an error string,
 * including a missing token, an empty address and a poisoned config lock.
 */
#include "app/channels_command.hpp"

#include "session_fixture.hpp"

namespace sessiontest {
namespace {

constexpr const char* kChannels = "/webadmin/api/channels";
constexpr const char* kRefresh = "/webadmin/api/auth/refresh";

class FetchChannels : public SessionTest {
 protected:
  // Runs the fetch to completion on the fixture and hands back the list or the error text.
  std::expected<nlohmann::ordered_json, std::string> fetch() {
    return run(app::fetch_channels(fake_->session()));
  }
};

TEST_F(FetchChannels, AnswersTheWrittenList) {
  server_.on("GET", kChannels, Reply::json(R"({"data":[{"name":"Portrait","extra":1}]})"));
  auto channels = fetch();
  ASSERT_TRUE(channels.has_value()) << channels.error();
  // The list is unwrapped from data and each entry rebuilt with fixed keys in fixed order: an
  // unknown key such as extra is dropped, absent ones come out as null, and nummer is 0 for this
  // single entry.
  EXPECT_EQ(channels->dump(),
            R"([{"nummer":0,"id":null,"name":"Portrait","type":null,"group":null,)"
            R"("creditsPerImage":null,"hasMasking":null,"hasUpscaling":null}])");
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer ACCESS-SECRET-old");
}

TEST_F(FetchChannels, RefreshesOnceAfter401) {
  server_.on("GET", kChannels,
             std::vector<Reply>{Reply::json("{}", 401), Reply::json(R"([{"name":"A"}])")});
  server_.on("POST", kRefresh, Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-new"}})"));
  auto channels = fetch();
  ASSERT_TRUE(channels.has_value()) << channels.error();
  EXPECT_EQ(channels->size(), 1u);
  auto sent = server_.requests("GET", kChannels);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer ACCESS-SECRET-new");
  // The refreshed token is stored in the config, not only used for the retry.
  EXPECT_EQ(config().auth_token, "ACCESS-SECRET-new");
  EXPECT_TRUE(logged("[app_lib][INFO] fetch_channels got 401 — attempting token refresh\n"));
}

// A second 401 after the refresh gives up with Unauthorized after two GETs; without a refresh
// token there is no retry at all; a 429 or any other status never refreshes.
TEST_F(FetchChannels, Failures) {
  struct Case {
    const char* name;
    std::vector<Reply> channels;
    bool has_refresh_token;
    std::string error;
    std::size_t channel_requests, refreshes;
  } cases[] = {
      {"401 twice", {Reply::json("{}", 401)}, true, "Unauthorized (401)", 2, 1},
      {"refresh impossible",
       {Reply::json("{}", 401)},
       false,
       "No refresh token — please re-pair the app",
       1,
       0},
      {"rate limited",
       {Reply::json("{}", 429).with_header("Retry-After", "12")},
       true,
       "Rate limited (retry after 12s)",
       1,
       0},
      {"server error",
       {Reply::json("{}", 404)},
       true,
       "Failed to fetch channels (404 Not Found)",
       1,
       0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    set_config(
        server.url(), kOnPrem, "ACCESS-SECRET-old",
        c.has_refresh_token ? std::optional<std::string>("REFRESH-SECRET-old") : std::nullopt,
        "ann");
    server.on("GET", kChannels, c.channels);
    server.on("POST", kRefresh, Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-new"}})"));
    auto channels = fetch();
    ASSERT_FALSE(channels.has_value());
    EXPECT_EQ(channels.error(), c.error);
    EXPECT_EQ(server.requests("GET", kChannels).size(), c.channel_requests);
    EXPECT_EQ(server.requests("POST", kRefresh).size(), c.refreshes);
  }
}

TEST_F(FetchChannels, NotConnected) {
  // A missing access token is reported before any request is sent.
  set_config(server_.url(), kOnPrem, std::nullopt, "REFRESH-SECRET-old", "ann");
  auto channels = fetch();
  ASSERT_FALSE(channels.has_value());
  EXPECT_EQ(channels.error(), "Not connected");
  EXPECT_TRUE(server_.requests().empty());

  // An empty server address is not tested here: the request goes to the API base alone.
  set_config("", kOnPrem, "ACCESS-SECRET-old", std::nullopt, "ann");
  channels = fetch();
  ASSERT_FALSE(channels.has_value());
  EXPECT_TRUE(channels.error().starts_with("Failed to fetch channels: ")) << channels.error();

  // A poisoned config lock surfaces as its own message.
  poison_config();
  channels = fetch();
  ASSERT_FALSE(channels.has_value());
  EXPECT_EQ(channels.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace sessiontest
