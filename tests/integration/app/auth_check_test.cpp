/*
 * Tests one pass of the auth check, and its schedule, against an on-premises fake server through
 * the SessionTest fixture's config, log and event capture. A pass asks the status route: an
 * authenticated answer only logs, while an answer saying false or lacking the field leads to a
 * token refresh and a second check with the new token. A failure at that point sends an
 * auth-expired event to the page. An HTTP error on the first check, or an answer over its byte
 * limit, is inconclusive and refreshes nothing. A config with nothing to check sends, logs and
 * emits nothing.
 */
#include "app/auth_check.hpp"

#include "api_client/answer_limits.hpp"

#include "session_fixture.hpp"

namespace sessiontest {
namespace {

constexpr const char* kStatus = "/webadmin/api/auth/status";
constexpr const char* kRefresh = "/webadmin/api/auth/refresh";
const Reply kValid = Reply::json(R"({"data":{"authenticated":true}})");
const Reply kInvalid = Reply::json(R"({"data":{"authenticated":false}})");
const Reply kRefreshed = Reply::json(R"({"data":{"accessToken":"ACCESS-SECRET-new"}})");

using AuthCheck = SessionTest;

// One pass for each way it can go: what it logs, whether it refreshes, whether the page hears of
// it.
TEST_F(AuthCheck, OnePass) {
  // status replies are served in turn to the first check and, after a refresh, to the second;
  // refreshes counts POSTs to the refresh route, and expired says whether the page must get
  // auth-expired.
  struct Case {
    const char* name;
    std::vector<Reply> status;
    std::optional<Reply> refresh;  // nullopt: the refresh route is not set up
    bool has_refresh_token;
    std::string line;
    std::size_t refreshes;
    bool expired;
  } cases[] = {
      {"valid",
       {kValid},
       std::nullopt,
       true,
       "[app_lib][DEBUG] Periodic auth check: token valid\n",
       0,
       false},
      {"rejected then refreshed",
       {kInvalid, kValid},
       kRefreshed,
       true,
       "[app_lib][INFO] Periodic auth check: refresh succeeded\n",
       1,
       false},
      {"refresh failed",
       {kInvalid},
       Reply::json("{}", 500),
       true,
       "[app_lib][WARN] Periodic auth check: refresh failed: Token refresh failed (500 Internal "
       "Server Error)\n",
       1,
       true},
      {"no refresh token",
       {kInvalid},
       std::nullopt,
       false,
       "[app_lib][WARN] Periodic auth check: refresh failed: No refresh token — please re-pair the "
       "app\n",
       0,
       true},
      {"still unauthenticated",
       {Reply::json("{}")},
       kRefreshed,
       true,
       "[app_lib][WARN] Periodic auth check: still unauthenticated after refresh\n",
       1,
       true},
      {"second check fails",
       {kInvalid, Reply::json("{}", 503)},
       kRefreshed,
       true,
       "[app_lib][WARN] Periodic auth check: still unauthenticated after refresh\n",
       1,
       true},
      {"inconclusive",
       {Reply::json("{}", 401)},
       kRefreshed,
       true,
       "[app_lib][DEBUG] Periodic auth check inconclusive: HTTP 401 Unauthorized\n",
       0,
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case keeps routes and request counts from leaking between cases; the fixture's
    // own server_ is not used here.
    FakeServer server;
    set_config(
        server.url(), kOnPrem, "ACCESS-SECRET-old",
        c.has_refresh_token ? std::optional<std::string>("REFRESH-SECRET-old") : std::nullopt,
        "ann");
    server.on("GET", kStatus, c.status);
    // Without this route no refresh can succeed; the cases that leave it out either never refresh
    // or have no refresh token.
    if (c.refresh) server.on("POST", kRefresh, *c.refresh);
    const auto mark = log_mark();
    run(app::perform_auth_check(fake_->session(), *fake_));

    EXPECT_NE(log_after(mark).find(c.line), std::string::npos) << log_after(mark);
    EXPECT_EQ(server.requests("POST", kRefresh).size(), c.refreshes);
    auto sent = new_events();
    if (c.expired) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].name, "auth-expired");
      EXPECT_EQ(sent[0].payload, "Session expired — please re-pair the app");
    } else {
      EXPECT_TRUE(sent.empty());
    }
    auto checks = server.requests("GET", kStatus);
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks[0].header("Authorization"), "Bearer ACCESS-SECRET-old");
    EXPECT_EQ(checks[0].header("X-Client-ID"), kClientId);
    // A second check exists only after a successful refresh, and it must carry the new token.
    if (c.refreshes == 1 && checks.size() == 2) {
      EXPECT_EQ(checks[1].header("Authorization"), "Bearer ACCESS-SECRET-new");
    }
  }
}

// Three configs with nothing to check: no access token, an empty server address, and a poisoned
// config lock; each returns before any request, log line or event.
TEST_F(AuthCheck, NothingToCheckSendsNothing) {
  server_.on("GET", kStatus, kInvalid);
  set_config(server_.url(), kOnPrem, std::nullopt, "REFRESH-SECRET-old", "ann");
  run(app::perform_auth_check(fake_->session(), *fake_));
  set_config("", kOnPrem, "ACCESS-SECRET-old", "REFRESH-SECRET-old", "ann");
  run(app::perform_auth_check(fake_->session(), *fake_));
  poison_config();
  run(app::perform_auth_check(fake_->session(), *fake_));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(new_events().empty());
  EXPECT_EQ(log_text(), "");
}

TEST_F(AuthCheck, RunsFirstAfterTheStartDelayThenAfterEachInterval) {
  // With a 150 ms first delay and a 100 ms interval, three checks cannot be done before 150 + 2 *
  // 100 = 350 ms, the bound checked at the end.
  util::timing().auth_check_first = std::chrono::milliseconds(150);
  util::timing().auth_check_interval = std::chrono::milliseconds(100);
  server_.on("GET", kStatus, kValid);
  const auto start = std::chrono::steady_clock::now();
  fake_->runtime().spawn(app::periodic_auth_check(fake_->session(), handle_));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Read before the clock: a look that ends inside the start delay must have found nothing,
  // however late a busy machine woke the test.
  const bool none_yet = server_.requests().empty();
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150)) {
    EXPECT_TRUE(none_yet);
  }
  // Polls every 5 ms until the third request arrives or the fixture's event limit runs out.
  while (server_.requests().size() < 3 &&
         std::chrono::steady_clock::now() - start < testsupport::kEventLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_GE(server_.requests().size(), 3u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(150 + 2 * 100));
}

TEST_F(AuthCheck, AnEndlessAnswerIsInconclusiveAndTheNextPassGoesOn) {
  const auto saved = api_client::answer_limits();
  // A 1000-byte answer limit against a reply that never ends makes the first pass fail while
  // reading; saved is restored after both passes.
  api_client::answer_limits().record = 1000;
  Reply endless = Reply::text("more and more ");
  endless.endless = true;
  server_.on("GET", kStatus, {endless, kValid});
  run(app::perform_auth_check(fake_->session(), *fake_));
  // The second pass gets kValid, showing the failed read left nothing that stops the next check.
  run(app::perform_auth_check(fake_->session(), *fake_));
  api_client::answer_limits() = saved;
  EXPECT_NE(log_text().find("[app_lib][DEBUG] Periodic auth check inconclusive: Parse error: error "
                            "reading response body: the answer is larger than its limit of 1000 "
                            "bytes\n"),
            std::string::npos)
      << log_text();
  EXPECT_TRUE(logged("[app_lib][DEBUG] Periodic auth check: token valid\n"));
  EXPECT_TRUE(new_events().empty());
}

}  // namespace
}  // namespace sessiontest
