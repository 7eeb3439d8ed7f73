/*
 * Checks how a duplicate launch is handled. collect_pairing_links keeps only the arguments that
 * begin with the exact lowercase scheme prefix, in their order. on_second_instance brings the
 * window forward and logs argv with the pairing token emptied. It then pairs through the fixture's
 * server using the first link only.
 */
#include "app/second_instance.hpp"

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
  app::on_second_instance(handle_, {"/usr/bin/tavrelund-connect", link, "tavrelund://elsewhere"},
                          "/home/ann");
  // Checked right after the call returns, so the focus request is made before on_second_instance
  // returns.
  EXPECT_EQ(fake_->focus_requests(), 1);
  ASSERT_TRUE(wait_for_new_events(1));
  // The extra 50 ms gives a pairing from the second link time to send its own event, so a count of
  // one shows it was not acted on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto sent = new_events();
  ASSERT_EQ(sent.size(), 1u);  // the second link is handed on and ignored
  EXPECT_EQ(sent[0].name, "pairing-success");
  EXPECT_EQ(server_.requests().size(), 1u);
  // The logged argv is a quoted list with the pairingToken value cut to nothing and each inner
  // quote escaped with a backslash.
  EXPECT_TRUE(
      logged("[app_lib][INFO] Single-instance: duplicate launch caught, "
             "argv=[\"/usr/bin/tavrelund-connect\", "
             "\"tavrelund://connect?server=" +
             server_.url() + "&pairingToken=&x=\\\"q\\\"\", \"tavrelund://elsewhere\"]\n"))
      << log_text();
}

TEST_F(SecondInstance, WithoutLinksOnlyTheWindowComesForward) {
  app::on_second_instance(handle_, {"/usr/bin/tavrelund-connect", "--x"}, "/");
  EXPECT_EQ(fake_->focus_requests(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(new_events().empty());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(logged("duplicate launch caught, argv=[\"/usr/bin/tavrelund-connect\", \"--x\"]\n"));
}

}  // namespace
}  // namespace sessiontest
