#include "app/channels_command.hpp"
#include "app/config_commands.hpp"
#include "session_fixture.hpp"

namespace sessiontest {
namespace {

using SaveConfig = SessionTest;

// The API base is appended to the server address: one that is no plain path would send the next
// request, and the access token with it, to another host. Refused as at start-up; nothing changes.
TEST_F(SaveConfig, AnApiBaseThatIsNoPlainPathIsRefusedAndChangesNothing) {
  FakeServer other;
  const std::string host = "127.0.0.1:" + std::to_string(other.port());
  const std::string config_bytes = "{\n  \"serverUrl\": \"as stored\"\n}";
  const std::string token_bytes = R"({"auth_token":"ACCESS-SECRET-old"})";
  testsupport::write_file(home_.config_dir() / "config.json", config_bytes);
  testsupport::write_file(home_.config_dir() / "tokens.json", token_bytes);
  const auto before = config();
  struct Case {
    std::string api_base;
    std::string answer;
  } cases[] = {
      {"@" + host + "/webadmin/api", "Invalid apiBase: \"@" + host + "/webadmin/api\""},
      {"//" + host + "/webadmin/api", "Invalid apiBase: \"//" + host + "/webadmin/api\""},
      {"/webadmin/../api", "Invalid apiBase: \"/webadmin/../api\""},
      {"/webadmin/api?x=", "Invalid apiBase: \"/webadmin/api?x=\""},
      {"/webadmin\n/api", "Invalid apiBase: \"/webadmin\\n/api\""},
      {"webadmin/api", "Invalid apiBase: \"webadmin/api\""},
      {"", "Invalid apiBase: \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_base);
    model::AppConfig saved = before;
    saved.api_base = c.api_base;
    saved.auth_token = "ACCESS-SECRET-new";
    saved.refresh_token = std::nullopt;
    EXPECT_EQ(app::save_config(fake_->state(), saved), std::unexpected(c.answer));
    auto now = config();
    EXPECT_EQ(now.api_base, before.api_base);
    EXPECT_EQ(now.auth_token, before.auth_token);
    EXPECT_EQ(now.refresh_token, before.refresh_token);
    EXPECT_EQ(testsupport::read_file(home_.config_dir() / "config.json"), config_bytes);
    EXPECT_EQ(tokens_file(), token_bytes);
  }

  // The next request goes where it went before, with the token it had.
  server_.on("GET", "/webadmin/api/channels", Reply::json(R"({"data":[]})"));
  ASSERT_TRUE(run(app::fetch_channels(fake_->session())).has_value());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer ACCESS-SECRET-old");
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
}  // namespace sessiontest
