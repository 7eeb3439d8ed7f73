#include "app/deep_links_startup.hpp"

#include "session_fixture.hpp"

namespace sessiontest {
namespace {

using StartupLinks = SessionTest;

// Browsers and chat programs may hand the link over with its scheme in capitals.
TEST_F(StartupLinks, AreHandedOnInTheParsersForm) {
  util::timing().startup_links_delay = std::chrono::milliseconds(1);
  server_.on("POST", "/webadmin/api/pair/exchange",
             Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-l"}})"));
  fake_->set_launch_links(std::vector<std::string>{"TAVRELUND://connect?server=" + server_.url() +
                                                   "&pairingToken=PAIR-SECRET-l"});
  run(app::process_startup_deep_links(fake_->pairings(), handle_));
  ASSERT_TRUE(wait_for_new_events(1));
  auto sent = new_events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "pairing-success");
  auto exchanges = server_.requests("POST", "/webadmin/api/pair/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].body, R"({"pairingToken":"PAIR-SECRET-l"})");
  EXPECT_EQ(config().auth_token, "ACCESS-SECRET-l");
}

}  // namespace
}  // namespace sessiontest
