#include "app/pairing.hpp"

#include <filesystem>

#include "session_fixture.hpp"

namespace sessiontest {
namespace {

namespace fs = std::filesystem;

// A link whose server is written with %XX escapes.
std::string link_to(const FakeServer& server, const std::string& rest = "") {
  std::string escaped;
  for (char c : server.url()) {
    if (c == ':') {
      escaped += "%3A";
    } else if (c == '/') {
      escaped += "%2F";
    } else {
      escaped += c;
    }
  }
  return "tavrelund://connect?server=" + escaped + "&pairingToken=PAIR-SECRET-1" + rest;
}

class Pairing : public SessionTest {
 protected:
  // Tests of the exchange agree to leave another paired server; Consent answers for itself.
  void SetUp() override {
    SessionTest::SetUp();
    fake_->set_confirm_auto_answer(true);
  }
  void pair(const std::string& link) {
    app::process_deep_link_urls(fake_->pairings(), handle_, {link});
    ASSERT_TRUE(wait_for_new_events(1));
  }
  // The one event a pairing ends with.
  testsupport::RecordedEvent outcome() {
    auto all = new_events();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? testsupport::RecordedEvent{} : all.back();
  }
};

TEST_F(Pairing, ExchangesTheTokenAndInstallsThePairedServer) {
  set_config("https://old.example", "/old", "ACCESS-SECRET-old", std::nullopt, std::nullopt);
  server_.on(
      "POST", "/webadmin/api/pair/exchange",
      Reply::json(R"({"data":{"serverUrl":")" + server_.url() +
                  R"(/paired","username":"ann",)"
                  R"("accessToken":"ACCESS-SECRET-new","refreshToken":"REFRESH-SECRET-new"}})"));
  pair(link_to(server_));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/webadmin/api/pair/exchange");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body),
            nlohmann::json::parse(R"({"pairingToken":"PAIR-SECRET-1"})"));
  EXPECT_EQ(requests[0].header("X-Client-ID"), kClientId);
  EXPECT_FALSE(requests[0].has_header("Authorization"));

  auto event = outcome();
  EXPECT_EQ(event.name, "pairing-success");
  EXPECT_EQ(event.payload.dump(), R"({"serverUrl":")" + server_.url() +
                                      R"(/paired","apiBase":"/webadmin/api",)"
                                      R"("username":"ann","clientId":")" +
                                      std::string(kClientId) + R"("})");
  auto now = config();
  EXPECT_EQ(now.server_url, server_.url() + "/paired");
  EXPECT_EQ(now.api_base, "/webadmin/api");
  EXPECT_EQ(now.client_id, kClientId);
  EXPECT_EQ(now.auth_token, "ACCESS-SECRET-new");
  EXPECT_EQ(now.refresh_token, "REFRESH-SECRET-new");
  EXPECT_EQ(now.username, "ann");
  EXPECT_EQ(tokens_file(),
            R"({"auth_token":"ACCESS-SECRET-new","refresh_token":"REFRESH-SECRET-new"})");
  EXPECT_EQ(testsupport::read_file(home_.config_dir() / "config.json"),
            "{\n  \"serverUrl\": \"" + server_.url() +
                "/paired\",\n  \"apiBase\": \"/webadmin/api\",\n"
                "  \"username\": \"ann\",\n  \"clientId\": \"" +
                std::string(kClientId) + "\"\n}");
  EXPECT_TRUE(logged("[app_lib][INFO] Pairing with server: " + server_.url() +
                     " (api_base: /webadmin/api)\n"));
  EXPECT_TRUE(wait_logged("[app_lib][INFO] Pairing successful for user: Some(\"ann\")\n"));
}

// What the exchange answers decides the paired configuration.
TEST_F(Pairing, ResponseRecords) {
  struct Case {
    const char* response;
    std::optional<std::string> server;  // nullopt: the link's
    std::string username;
    std::string access;
    std::optional<std::string> refresh;
  } cases[] = {
      // only an access token: the link's server, an empty user name, no refresh token
      {R"({"data":{"accessToken":"ACCESS-SECRET-a"}})", std::nullopt, "", "ACCESS-SECRET-a",
       std::nullopt},
      // serviceToken is preferred, even when it is null
      {R"({"data":{"serviceToken":null,"accessToken":"ACCESS-SECRET-b"}})", std::nullopt, "", "",
       std::nullopt},
      {R"({"data":{"serviceToken":"ACCESS-SECRET-c","accessToken":"ACCESS-SECRET-d"}})",
       std::nullopt, "", "ACCESS-SECRET-c", std::nullopt},
      // data null: the top level is not read then
      {R"({"data":null,"accessToken":"ACCESS-SECRET-e","username":"x"})", std::nullopt, "", "",
       std::nullopt},
      // no data: the whole response is the record; an empty serverUrl is not used
      {R"({"serverUrl":"","username":"bo","accessToken":"ACCESS-SECRET-f","refreshToken":5})",
       std::nullopt, "bo", "ACCESS-SECRET-f", std::nullopt},
      {R"({"serverUrl":"https://top.example","refreshToken":"REFRESH-SECRET-g"})", std::nullopt, "",
       "", "REFRESH-SECRET-g"},  // another host: the link's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    server_.on("POST", "/webadmin/api/pair/exchange", Reply::json(c.response));
    pair(link_to(server_));
    auto event = outcome();
    ASSERT_EQ(event.name, "pairing-success") << event.payload;
    auto now = config();
    EXPECT_EQ(now.server_url, c.server.value_or(server_.url()));
    EXPECT_EQ(now.username, c.username);
    EXPECT_EQ(event.payload["username"], c.username);
    EXPECT_EQ(now.auth_token, c.access);  // present, possibly empty
    EXPECT_EQ(now.refresh_token, c.refresh);
    EXPECT_TRUE(now.is_connected());
  }
}

TEST_F(Pairing, LinkRules) {
  // Without apiBase, or with an empty one, the default API base; a repeated key's last value.
  server_.on("POST", "/webadmin/api/pair/exchange", Reply::json(R"({"data":{}})"));
  server_.on("POST", "/custom/pair/exchange", Reply::json(R"({"data":{}})"));
  pair("tavrelund://connect?server=http://127.0.0.1:1&pairingToken=PAIR-SECRET-2&apiBase=&server=" +
       server_.url());
  EXPECT_EQ(outcome().name, "pairing-success");
  EXPECT_EQ(config().api_base, "/webadmin/api");

  pair(link_to(server_, "&apiBase=%2Fcustom"));
  EXPECT_EQ(outcome().name, "pairing-success");
  EXPECT_EQ(config().api_base, "/custom");
  EXPECT_EQ(server_.requests("POST", "/custom/pair/exchange").size(), 1u);
}

TEST_F(Pairing, FailuresAreLoggedAndSentAndChangeNothing) {
  server_.on("POST", "/webadmin/api/pair/exchange", Reply::text("expired", 403));
  server_.on("POST", "/bad/pair/exchange", Reply::text("<html>", 200));
  const testsupport::RefusingPort dead;
  struct Case {
    std::string link;
    std::string message;  // a prefix for texts that carry another component's wording
    bool exact;
  } cases[] = {
      {link_to(server_), "Pairing failed (403 Forbidden): expired", true},
      {"tavrelund://connect?Server=" + server_.url() + "&pairingToken=PAIR-SECRET-3",
       "Missing server or pairingToken in URL", true},
      {"tavrelund://connect?server=" + server_.url() + "&pairingToken=",
       "Missing server or pairingToken in URL", true},
      {"tavrelund://connect:99999?server=x&pairingToken=PAIR-SECRET-4", "Invalid URL: ", false},
      {"tavrelund://connect?server=" + dead.url() + "&pairingToken=PAIR-SECRET-5",
       "Pairing exchange failed: ", false},
      {link_to(server_, "&apiBase=/bad"), "", false},  // the client's text for a body not JSON
  };
  const auto before = config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    pair(c.link);
    auto event = outcome();
    ASSERT_EQ(event.name, "pairing-error");
    const std::string message = event.payload.get<std::string>();
    if (c.exact) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      EXPECT_GT(message.size(), c.message.size());
    }
    EXPECT_TRUE(logged("[app_lib][ERROR] Pairing failed: " + message + "\n"));
    auto now = config();
    EXPECT_EQ(now.server_url, before.server_url);
    EXPECT_EQ(now.auth_token, before.auth_token);
  }
  EXPECT_FALSE(fs::exists(home_.config_dir() / "tokens.json"));
  EXPECT_FALSE(fs::exists(home_.config_dir() / "config.json"));
  // A link that fails before the exchange sends nothing.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(Pairing, ALongFailureBodyIsShortInItsEvent) {
  // a 429 is quoted as any failure of the exchange is
  server_.on("POST", "/webadmin/api/pair/exchange", Reply::text(std::string(100000, 'x'), 429));
  pair(link_to(server_));
  auto event = outcome();
  ASSERT_EQ(event.name, "pairing-error");
  const std::string message = event.payload.get<std::string>();
  EXPECT_TRUE(message.starts_with("Pairing failed (429 Too Many Requests): xxx")) << message;
  EXPECT_TRUE(message.ends_with("x…"));
  EXPECT_EQ(message.size(), 4096u);
}

TEST_F(Pairing, PoisonedLockIsAFailure) {
  poison_config();
  pair(link_to(server_));
  auto event = outcome();
  EXPECT_EQ(event.name, "pairing-error");
  EXPECT_EQ(event.payload, "poisoned lock: another task failed inside");
  EXPECT_TRUE(server_.requests().empty());
}

// A pairing that could not be stored is a failed pairing; the session before it stays.
class UnstoredPairing : public Pairing {
 protected:
  std::optional<std::string> attempt() {
    server_.on(
        "POST", "/webadmin/api/pair/exchange",
        Reply::json(
            R"({"data":{"accessToken":"ACCESS-SECRET-h","refreshToken":"REFRESH-SECRET-h"}})"));
    pair(link_to(server_));
    auto event = outcome();
    if (event.name == "pairing-success") return std::nullopt;
    EXPECT_EQ(event.name, "pairing-error");
    const std::string message = event.payload.get<std::string>();
    EXPECT_TRUE(logged("[app_lib][ERROR] Pairing failed: " + message + "\n")) << log_text();
    EXPECT_FALSE(logged("Pairing successful"));
    return message;
  }
};

TEST_F(UnstoredPairing, EndsInPairingErrorAndKeepsTheSessionBefore) {
  expect_unstored_sessions_change_nothing([this] { return attempt(); });
}

TEST_F(UnstoredPairing, AFullConfigurationFolder) {
  if (!expect_full_folder_changes_nothing([this] { return attempt(); })) {
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  }
}

// A link from any web page must not move a paired program to another server unasked.
TEST_F(Pairing, ALinkToAnotherServerAsksFirst) {
  fake_->set_confirm_auto_answer(std::nullopt);
  FakeServer other;
  other.on("POST", "/webadmin/api/pair/exchange",
           Reply::json(
               R"({"data":{"accessToken":"ACCESS-SECRET-o","refreshToken":"REFRESH-SECRET-o"}})"));
  const std::string config_bytes = "{\n  \"serverUrl\": \"as stored\"\n}";
  const std::string token_bytes = R"({"auth_token":"ACCESS-SECRET-old"})";
  testsupport::write_file(home_.config_dir() / "config.json", config_bytes);
  testsupport::write_file(home_.config_dir() / "tokens.json", token_bytes);
  const auto before = config();

  // Asked, and nothing happens while the question is open.
  app::process_deep_link_urls(fake_->pairings(), handle_, {link_to(other)});
  ASSERT_TRUE(fake_->wait_for_confirm(1));
  auto asked = fake_->confirm_requests().at(0);
  EXPECT_EQ(asked.confirm_label, "Pair");
  EXPECT_EQ(asked.cancel_label, "Cancel");
  // the origin that will be contacted
  EXPECT_NE(asked.detail.find("New server: \"" + other.url() + "\"\n"), std::string::npos)
      << asked.detail;
  EXPECT_NE(asked.detail.find('"' + server_.url() + '"'), std::string::npos) << asked.detail;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(new_events().empty());

  // Cancel: no request, no event, both files byte for byte as they were.
  ASSERT_TRUE(fake_->answer_confirm(false));
  EXPECT_TRUE(
      wait_logged("[app_lib][INFO] Pairing with " + other.url() + " cancelled by the user\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(new_events().empty());
  EXPECT_EQ(config().server_url, before.server_url);
  EXPECT_EQ(config().auth_token, before.auth_token);
  EXPECT_EQ(config().refresh_token, before.refresh_token);
  EXPECT_EQ(testsupport::read_file(home_.config_dir() / "config.json"), config_bytes);
  EXPECT_EQ(tokens_file(), token_bytes);

  // Pair: the exchange goes ahead.
  app::process_deep_link_urls(fake_->pairings(), handle_, {link_to(other)});
  ASSERT_TRUE(fake_->wait_for_confirm(2));
  ASSERT_TRUE(fake_->answer_confirm(true));
  ASSERT_TRUE(wait_for_new_events(1));
  EXPECT_EQ(outcome().name, "pairing-success");
  EXPECT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(config().server_url, other.url());

  // The paired server (stored with a trailing slash), or any server while not connected: at once.
  set_config(other.url() + "/", kOnPrem, "ACCESS-SECRET-o", "REFRESH-SECRET-o", "ann");
  pair(link_to(other));
  EXPECT_EQ(outcome().name, "pairing-success");
  set_config(other.url(), kOnPrem, std::nullopt, std::nullopt, "ann");  // logged out
  server_.on("POST", "/webadmin/api/pair/exchange", Reply::json(R"({"data":{}})"));
  pair(link_to(server_));
  EXPECT_EQ(outcome().name, "pairing-success");
  EXPECT_EQ(config().server_url, server_.url());
  EXPECT_EQ(fake_->confirm_requests().size(), 2u);
}

TEST_F(Pairing, OnlyTextsWithTheLinkPrefixStartAPairing) {
  server_.on("POST", "/webadmin/api/pair/exchange", Reply::json(R"({"data":{}})"));
  const std::string query = "?server=" + server_.url() + "&pairingToken=PAIR-SECRET-6";
  app::process_deep_link_urls(
      fake_->pairings(), handle_,
      {"TAVRELUND://connect" + query, "tavrelund://other" + query, "https://example.com/" + query,
       "tavrelund://connec", "tavrelund://connectnow" + query, "tavrelund://connect" + query});
  ASSERT_TRUE(wait_for_new_events(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto sent = new_events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "pairing-success");
  EXPECT_EQ(sent[1].name, "pairing-success");
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Links that could reach another host than the one shown, or show something else than what is
// contacted: refused before anything is sent or asked, both files kept byte for byte.
TEST_F(Pairing, LinksThatHideWhereTheyGoAreRefused) {
  fake_->set_confirm_auto_answer(std::nullopt);  // a question would stay open
  FakeServer other;
  other.on("POST", "/webadmin/api/pair/exchange",
           Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-x"}})"));
  server_.on("POST", "/webadmin/api/pair/exchange",
             Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-a"}})"));
  const std::string config_bytes = "{\n  \"serverUrl\": \"as stored\"\n}";
  const std::string token_bytes = R"({"auth_token":"ACCESS-SECRET-old"})";
  testsupport::write_file(home_.config_dir() / "config.json", config_bytes);
  testsupport::write_file(home_.config_dir() / "tokens.json", token_bytes);
  const std::string host = "127.0.0.1%3A" + std::to_string(other.port());
  const std::string a = "127.0.0.1%3A" + std::to_string(server_.port());
  struct Case {
    std::string rest;  // after "tavrelund://connect?"
    std::string message;
  } cases[] = {
      {"apiBase=%40" + host + "%2Fwebadmin%2Fapi", "Invalid apiBase in URL"},
      {"apiBase=@" + host + "/webadmin/api", "Invalid apiBase in URL"},
      {"apiBase=//" + host + "/webadmin/api", "Invalid apiBase in URL"},
      {"apiBase=%2F%2F" + host + "%2Fwebadmin%2Fapi", "Invalid apiBase in URL"},
      {"apiBase=/%5C" + host + "/webadmin/api", "Invalid apiBase in URL"},
      {"apiBase=%5C" + host + "/webadmin/api", "Invalid apiBase in URL"},
      {"apiBase=/webadmin/api%3Fx%3D", "Invalid apiBase in URL"},
      {"apiBase=/webadmin/api%23x", "Invalid apiBase in URL"},
      {"apiBase=/webadmin/../api", "Invalid apiBase in URL"},
      {"apiBase=/webadmin/api/..", "Invalid apiBase in URL"},
      {"apiBase=/webadmin%0A/api", "Invalid apiBase in URL"},
      {"apiBase=webadmin/api", "Invalid apiBase in URL"},
      {"server=http%3A%2F%2F" + a + "%00.evil.example", "Invalid server in URL"},
      {"server=http%3A%2F%2F" + a + "%E2%80%A8New%20server", "Invalid server in URL"},
      {"server=http%3A%2F%2F" + a + "%2F%E2%80%AEipa", "Invalid server in URL"},
      {"server=http%3A%2F%2F" + a + "%2F%E2%81%A6x", "Invalid server in URL"},
      {"server=http%3A%2F%2F%E2%80%8B" + a, "Invalid server in URL"},
      {"server=" + a, "Invalid server in URL"},
      {"server=ftp%3A%2F%2F" + a, "Invalid server in URL"},
      {"server=http%3A" + a, "Invalid server in URL"},
      // a user part shows a host that is not the one contacted
      {"server=http://trusted.example.com:443@127.0.0.1:" + std::to_string(other.port()),
       "Invalid server in URL"},
      {"server=http%3A%2F%2Ftrusted.example.com%3A443%40" + host, "Invalid server in URL"},
      {"server=http%3A%2F%2Fann%40" + a, "Invalid server in URL"},
      {"server=http%3A%2F%2Fann%3Apw%40" + a, "Invalid server in URL"},
      {"server=http%3A%2F%2F%40" + a, "Invalid server in URL"},
      {"server=http%3A%2F%2F%3A%40" + a, "Invalid server in URL"},
  };
  const auto before = config();
  for (const auto& c : cases) {
    const std::string link =
        "tavrelund://connect?server=http%3A%2F%2F" + a + "&pairingToken=PAIR-SECRET-z&" + c.rest;
    SCOPED_TRACE(link);
    pair(link);
    auto event = outcome();
    EXPECT_EQ(event.name, "pairing-error");
    EXPECT_EQ(event.payload, c.message);
    EXPECT_TRUE(logged("[app_lib][ERROR] Pairing failed: " + c.message + "\n"));
    auto now = config();
    EXPECT_EQ(now.server_url, before.server_url);
    EXPECT_EQ(now.api_base, before.api_base);
    EXPECT_EQ(now.auth_token, before.auth_token);
  }
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(fake_->confirm_requests().empty());
  EXPECT_EQ(testsupport::read_file(home_.config_dir() / "config.json"), config_bytes);
  EXPECT_EQ(tokens_file(), token_bytes);

  // The plain API base pairs with the paired server at once, without a question.
  pair("tavrelund://connect?server=http%3A%2F%2F" + a +
       "&pairingToken=PAIR-SECRET-z&apiBase=%2Fwebadmin%2Fapi");
  EXPECT_EQ(outcome().name, "pairing-success");
  EXPECT_EQ(server_.requests("POST", "/webadmin/api/pair/exchange").size(), 1u);
  EXPECT_EQ(config().server_url, server_.url());
  EXPECT_TRUE(fake_->confirm_requests().empty());
  EXPECT_TRUE(other.requests().empty());
}

// Whether a link names another server is read from where the exchange really goes: the same
// host written otherwise is the same server.
TEST_F(Pairing, TheSameServerWrittenOtherwiseIsNotAskedFor) {
  fake_->set_confirm_auto_answer(std::nullopt);
  server_.on("POST", "/webadmin/api/pair/exchange", Reply::json(R"({"data":{}})"));
  pair("tavrelund://connect?server=HTTP://127.0.0.1:" + std::to_string(server_.port()) +
       "&pairingToken=PAIR-SECRET-w");
  EXPECT_EQ(outcome().name, "pairing-success");
  EXPECT_TRUE(fake_->confirm_requests().empty());
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The reply names the paired server; it cannot move the program to another host.
TEST_F(Pairing, AReplyCannotMoveThePairingToAnotherHost) {
  const std::string port = std::to_string(server_.port());
  const testsupport::RefusingPort other;
  struct Case {
    std::string named;
    std::string kept;
  } cases[] = {
      {"http://other.example:" + port, server_.url()},
      {other.url(), server_.url()},
      {"https://127.0.0.1:" + port, server_.url()},
      {"http://127.0.0.1:" + port + "@other.example", server_.url()},
      {"not an address", server_.url()},
      // only the path or a trailing slash differs: the server's own
      {server_.url() + "/", server_.url() + "/"},
      {server_.url() + "/tenant/7", server_.url() + "/tenant/7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    server_.on("POST", "/webadmin/api/pair/exchange",
               Reply::json(R"({"data":{"serverUrl":")" + c.named + R"(","accessToken":"A"}})"));
    const auto mark = log_mark();
    pair(link_to(server_));
    auto event = outcome();
    EXPECT_EQ(event.name, "pairing-success");
    EXPECT_EQ(event.payload["serverUrl"], c.kept);
    EXPECT_EQ(config().server_url, c.kept);
    EXPECT_EQ(
        log_after(mark).find("[WARN] Pairing reply names another server") != std::string::npos,
        c.kept == server_.url())
        << log_after(mark);
  }
  EXPECT_TRUE(logged("[app_lib][WARN] Pairing reply names another server (\"" + cases[0].named +
                     "\"); keeping the server the exchange went to (" + server_.url() + ")\n"));
}

}  // namespace
}  // namespace sessiontest
