// Replies cut short, addresses with a user part and tokens holding blanks or quotes: whatever a
// failure text or a log line is made of, the fixture's scan finds no SECRET in the log file or
// in any event afterwards.

#include <unistd.h>

#include <fstream>

#include "api_client/upload.hpp"
#include "app/deep_links_startup.hpp"
#include "app/engine_port_adapter.hpp"
#include "app/pairing.hpp"
#include "app/second_instance.hpp"
#include "session_fixture.hpp"
#include "watcher/process_file.hpp"

namespace sessiontest {
namespace {

namespace fs = std::filesystem;

class SecretTexts : public SessionTest {
 protected:
  // Runs one file of a hosted workflow to its end and answers the note of a failed file.
  std::string process(const fs::path& file) {
    watcher::WatchContext context{fake_->engine_port(handle_),
                                  "w1",
                                  "W",
                                  "Portrait",
                                  (folders_.path() / "in").string(),
                                  (folders_.path() / "out").string(),
                                  (folders_.path() / "originals").string(),
                                  (folders_.path() / "error").string(),
                                  std::make_shared<watcher::InFlightSet>(),
                                  false,
                                  false,
                                  std::make_shared<watcher::ProcessedFiles>()};
    run(watcher::process_file(context, file, ""));
    const auto note = folders_.path() / "error" / (file.filename().string() + ".log");
    return fs::exists(note) ? testsupport::read_file(note) : std::string();
  }

  fs::path input(const std::string& name, std::uint64_t size) {
    fs::create_directories(folders_.path() / "in");
    auto path = folders_.path() / "in" / name;
    { std::ofstream(path, std::ios::binary); }
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);  // takes no room
    return path;
  }

  std::string payload_of(const std::string& event) {
    for (const auto& e : new_events()) {
      if (e.name == event) return e.payload.get<std::string>();
    }
    return "<none>";
  }

  testsupport::TempDir folders_;
};

TEST_F(SecretTexts, AReplyCutInsideATokenIsDescribedByWhereItBroke) {
  server_.on("POST", "/webadmin/api/pair/exchange",
             Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-cut)"));
  app::process_deep_link_urls(
      fake_->pairings(), handle_,
      {"tavrelund://connect?server=" + server_.url() + "&pairingToken=PAIR-SECRET-1"});
  ASSERT_TRUE(wait_for_new_events(1));
  const std::string text =
      "error decoding response body: EOF while parsing a string at line 1 column 41";
  EXPECT_EQ(payload_of("pairing-error"), text);
  EXPECT_TRUE(logged("[app_lib][ERROR] Pairing failed: " + text + "\n"));
}

TEST_F(SecretTexts, AnUploadInitReplyCutInsideThePreSignedAddress) {
  set_config(server_.url(), kHosted, "ACCESS-SECRET-old", std::nullopt, "ann");
  server_.on(
      "POST", "/api/v1/uploads",
      Reply::json(
          R"({"uploadId":"u1","uploadUrl":"https://s3.example/b/k?X-Amz-Signature=SIG-SECRET)"));
  const std::string note = process(input("big.bin", api_client::kLargeUploadThreshold));
  EXPECT_TRUE(
      note.starts_with("Error: Upload init response parse failed: error decoding response "
                       "body: EOF while parsing a string at line 1 column "))
      << note;
  EXPECT_EQ(note.find("SECRET"), std::string::npos) << note;
}

TEST_F(SecretTexts, AddressesLoseTheirUserPartAndQuery) {
  std::optional<testsupport::RefusingPort> refusing;
  do {
    refusing.emplace();
    // a failure text with 401 is a lost session
  } while (std::to_string(refusing->port()).find("401") != std::string::npos);
  const std::string dead = "127.0.0.1:" + std::to_string(refusing->port());
  // a pre-signed address that cannot be reached
  set_config(server_.url(), kHosted, "ACCESS-SECRET-old", std::nullopt, "ann");
  server_.on("POST", "/api/v1/uploads",
             Reply::json(R"({"uploadId":"u1","uploadUrl":"http://key:PASS-SECRET-1@)" + dead +
                         R"(/b/k?X-Amz-Signature=SIG-SECRET"})"));
  std::string note = process(input("big.bin", api_client::kLargeUploadThreshold));
  EXPECT_TRUE(note.starts_with("Error: S3 upload failed: error sending request for url (http://" +
                               dead + "/b/k): "))
      << note;
  // a server address that cannot be reached
  set_config("http://ann:PASS-SECRET-2@" + dead, kHosted, "ACCESS-SECRET-old", std::nullopt, "ann");
  note = process(input("small.bin", 10));
  EXPECT_NE(note.find("Upload failed: error sending request for url (http://" + dead +
                      "/api/v1/process): "),
            std::string::npos)
      << note;
  EXPECT_EQ(note.find("SECRET"), std::string::npos) << note;
}

TEST_F(SecretTexts, PairingTokensWithBlanksOrQuotesAreLeftOutWhole) {
  const std::string link =
      "tavrelund://connect?server=http://127.0.0.1:1&pairingToken=PAIR-SECRET \"tail\"-SECRET";
  app::on_second_instance(fake_->pairings(), handle_,
                          {"/usr/bin/tavrelund-connect", link, "--after"}, "/");
  EXPECT_TRUE(
      logged("duplicate launch caught, argv=[\"/usr/bin/tavrelund-connect\", "
             "\"tavrelund://connect?server=http://127.0.0.1:1&pairingToken=\n"))
      << log_text();

  util::timing().startup_links_delay = std::chrono::milliseconds(0);
  fake_->set_launch_links(std::vector<std::string>{link});
  run(app::process_startup_deep_links(fake_->pairings(), handle_));
  EXPECT_TRUE(
      logged("Deep link received (startup): "
             "[\"tavrelund://connect?server=http://127.0.0.1:1&pairingToken=\n"))
      << log_text();
  wait_for_new_events(2);  // the pairings end, whatever they answer
}

TEST_F(SecretTexts, ServerPasswordsStayOutOfInfoLines) {
  const std::string host = "127.0.0.1%3A" + std::to_string(server_.port());
  const std::string link = "tavrelund://connect?server=http%3A%2F%2Fann%3APASS-SECRET-4%40" + host +
                           "&pairingToken=PAIR-SECRET-5";
  app::on_deep_link_event(fake_->pairings(), handle_, nlohmann::json::array({link}).dump());
  ASSERT_TRUE(wait_for_new_events(1));
  new_events();
  EXPECT_TRUE(
      logged("[app_lib][INFO] Deep link received (running): "
             "[\"tavrelund://connect?server=http%3A%2F%2F" +
             host + "&pairingToken=\n"))
      << log_text();
  // a server with a user part is refused before anything is sent
  EXPECT_TRUE(logged("[app_lib][ERROR] Pairing failed: Invalid server in URL\n")) << log_text();
  EXPECT_TRUE(server_.requests().empty());

  // written plainly, in a launch argument and in a second launch
  const std::string plain = "tavrelund://connect?server=http://ann:PASS-SECRET-6@127.0.0.1:" +
                            std::to_string(server_.port()) + "&pairingToken=PAIR-SECRET-7";
  util::timing().startup_links_delay = std::chrono::milliseconds(0);
  fake_->set_launch_links(std::vector<std::string>{plain});
  run(app::process_startup_deep_links(fake_->pairings(), handle_));
  app::on_second_instance(fake_->pairings(), handle_, {"/usr/bin/tavrelund-connect", plain}, "/");
  ASSERT_TRUE(wait_for_new_events(2));
  const std::string shown =
      "tavrelund://connect?server=http://127.0.0.1:" + std::to_string(server_.port()) +
      "&pairingToken=";
  EXPECT_TRUE(logged("Deep link received (startup): [\"" + shown + "\n")) << log_text();
  EXPECT_TRUE(logged("argv=[\"/usr/bin/tavrelund-connect\", \"" + shown + "\n")) << log_text();
}

}  // namespace
}  // namespace sessiontest
