#include "app/second_instance.hpp"

#include "app/setup_app.hpp"

#include "session_fixture.hpp"

namespace sessiontest {
namespace {

TEST(CollectPairingLinks, KeepsArgumentsWithTheSchemePrefixInOrder) {
  const std::vector<std::string> args = {"/usr/bin/tavrelund-connect",
                                         "tavrelund://connect?server=a",
                                         "--flag",
                                         "TAVRELUND://connect?server=b",
                                         " tavrelund://connect",
                                         "tavrelund:/x",
                                         "tavrelund://",
                                         "tavrelund://other"};
  EXPECT_EQ(app::collect_pairing_links(args),
            (std::vector<std::string>{"tavrelund://connect?server=a", "tavrelund://",
                                      "tavrelund://other"}));
  EXPECT_TRUE(app::collect_pairing_links({}).empty());
}

using SecondInstance = SessionTest;

TEST_F(SecondInstance, LogsBringsTheWindowForwardAndPairs) {
  server_.on("POST", "/webadmin/api/pair/exchange",
             Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-s"}})"));
  const std::string link =
      "tavrelund://connect?server=" + server_.url() + "&pairingToken=PAIR-SECRET-s&x=\"q\"";
  app::on_second_instance(fake_->pairings(), handle_,
                          {"/usr/bin/tavrelund-connect", link, "tavrelund://elsewhere"},
                          "/home/ann");
  EXPECT_EQ(fake_->focus_requests(), 1);
  ASSERT_TRUE(wait_for_new_events(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto sent = new_events();
  ASSERT_EQ(sent.size(), 1u);  // the second link is handed on and ignored
  EXPECT_EQ(sent[0].name, "pairing-success");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(
      logged("[app_lib][INFO] Single-instance: duplicate launch caught, "
             "argv=[\"/usr/bin/tavrelund-connect\", "
             "\"tavrelund://connect?server=" +
             server_.url() + "&pairingToken=&x=\\\"q\\\"\", \"tavrelund://elsewhere\"]\n"))
      << log_text();
}

TEST_F(SecondInstance, WithoutLinksOnlyTheWindowComesForward) {
  app::on_second_instance(fake_->pairings(), handle_, {"/usr/bin/tavrelund-connect", "--x"}, "/");
  EXPECT_EQ(fake_->focus_requests(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(new_events().empty());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(logged("duplicate launch caught, argv=[\"/usr/bin/tavrelund-connect\", \"--x\"]\n"));
}

// A launch handed over in the program's first moments, before the setup step has loaded the
// stored configuration, is judged against that configuration and not against the default one.
class HandedOverBeforeSetup : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    util::timing().auth_check_first = std::chrono::hours(1);  // no request of its own
    util::timing().update_check_delay = std::chrono::hours(1);
    testsupport::write_file(home_.config_dir() / "config.json", config_bytes_);
    testsupport::write_file(home_.config_dir() / "tokens.json", token_bytes_);
    start_before_setup();
  }

  void hand_over(const FakeServer& to) {
    app::on_second_instance(
        fake_->pairings(), handle_,
        {"/usr/bin/tavrelund-connect",
         "tavrelund://connect?server=" + to.url() + "&pairingToken=PAIR-SECRET"},
        "/");
  }

  // Before the setup step the link is held: nothing asked, sent or changed.
  void expect_held(const FakeServer& other) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fake_->confirm_requests().empty());
    EXPECT_TRUE(other.requests().empty());
    EXPECT_TRUE(server_.requests("POST", "/webadmin/api/pair/exchange").empty());
    EXPECT_TRUE(new_events().empty());
    EXPECT_TRUE(config().server_url.empty());
  }

  const std::string config_bytes_ = "{\n  \"serverUrl\": \"" + server_.url() +
                                    "\",\n  \"apiBase\": \"/webadmin/api\",\n  \"username\": "
                                    "\"ann\",\n  \"clientId\": \"" +
                                    kClientId + "\"\n}";
  const std::string token_bytes_ = R"({"auth_token":"ACCESS-SECRET-a"})";
};

TEST_F(HandedOverBeforeSetup, ALinkToAnotherServerIsHeldAndThenAsked) {
  FakeServer other;
  other.on("POST", "/webadmin/api/pair/exchange",
           Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-b"}})"));
  hand_over(other);
  expect_held(other);

  app::setup_app(fake_->shared_core(), handle_);
  ASSERT_TRUE(fake_->wait_for_confirm(1));
  const auto detail = fake_->confirm_requests().at(0).detail;
  EXPECT_NE(detail.find("New server: \"" + other.url() + "\"\n"), std::string::npos) << detail;
  EXPECT_NE(detail.find("Current server: \"" + server_.url() + "\""), std::string::npos) << detail;

  ASSERT_TRUE(fake_->answer_confirm(false));
  EXPECT_TRUE(wait_logged("Pairing with " + other.url() + " cancelled by the user\n"));
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(new_events().empty());
  auto now = config();
  EXPECT_EQ(now.server_url, server_.url());
  EXPECT_EQ(now.auth_token, "ACCESS-SECRET-a");
  EXPECT_EQ(now.client_id, kClientId);
  EXPECT_EQ(testsupport::read_file(home_.config_dir() / "config.json"), config_bytes_);
  EXPECT_EQ(tokens_file(), token_bytes_);
}

TEST_F(HandedOverBeforeSetup, ALinkToThePairedServerKeepsTheStoredClientId) {
  server_.on("POST", "/webadmin/api/pair/exchange",
             Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-n"}})"));
  FakeServer other;
  hand_over(server_);
  hand_over(other);  // held as well, and asked about after the setup step
  expect_held(other);

  app::setup_app(fake_->shared_core(), handle_);
  ASSERT_TRUE(fake_->wait_for_event("pairing-success"));
  auto exchanges = server_.requests("POST", "/webadmin/api/pair/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].header("X-Client-ID"), kClientId);
  EXPECT_EQ(config().client_id, kClientId);
  EXPECT_EQ(config().auth_token, "ACCESS-SECRET-n");
  ASSERT_TRUE(fake_->wait_for_confirm(1));
  EXPECT_TRUE(fake_->answer_confirm(false));
  EXPECT_TRUE(wait_logged("Pairing with " + other.url() + " cancelled by the user\n"));
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
}  // namespace sessiontest
