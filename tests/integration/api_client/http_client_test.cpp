// The shared HTTP client against real servers on loopback: plain, TLS, stalling, cut, refused.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "api_client/http_client.hpp"
#include "api_client/transfer_driver.hpp"
#include "run_task.hpp"
#include "support/fake_server.hpp"
#include "support/ports.hpp"
#include "support/raw_http_server.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"
#include "util/timing.hpp"

using api_client::Request;
using api_client::SendResult;
using apitest::run_task;
using testsupport::FakeServer;
using testsupport::Reply;

namespace {

SendResult get(const std::string& url, std::vector<api_client::Header> headers = {}) {
  return run_task(apitest::transfers().send(Request{"GET", url, std::move(headers), {}}));
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = util::timing();
    api_client::set_extra_ca_file(testsupport::test_certificates().ca_cert.string());
  }
  void TearDown() override {
    util::timing() = saved_;
    api_client::set_extra_ca_file("");
  }
  util::Timing saved_;
};

TEST_F(HttpClientTest, AnswersStatusHeadersInOrderAndBody) {
  FakeServer server;
  server.on(
      "GET", "/a",
      Reply::text("hello", 201).with_header("Retry-After", "1").with_header("Retry-After", "2"));
  auto r = get(server.url() + "/a?x=1");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "hello");
  EXPECT_FALSE(r->body_error);
  EXPECT_EQ(r->header("retry-after"), "1");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].query, "x=1");
}

TEST_F(HttpClientTest, RedirectIsAnsweredNotFollowed) {
  FakeServer server;
  server.on("GET", "/old", Reply::text("moved", 302).with_header("Location", "/new"));
  auto r = get(server.url() + "/old");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 302);
  EXPECT_TRUE(server.requests("GET", "/new").empty());
}

TEST_F(HttpClientTest, CookiesAreKeptForLaterRequests) {
  FakeServer server;
  server.on("POST", "/pair/exchange",
            Reply::json("{}").with_header("Set-Cookie", "sid=abc; Path=/"));
  server.on("GET", "/auth/status", Reply::json("{}"));
  auto first =
      run_task(apitest::transfers().send(Request{"POST", server.url() + "/pair/exchange", {}, {}}));
  ASSERT_TRUE(first.has_value());
  auto second = get(server.url() + "/auth/status");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(server.requests("GET", "/auth/status").at(0).header("Cookie"), "sid=abc");
}

TEST_F(HttpClientTest, RefusedConnectionDescribesTheAddressWithoutItsQueryOrUserPart) {
  testsupport::RefusingPort dead;
  auto r = get("http://ann:pass123@127.0.0.1:" + std::to_string(dead.port()) +
               "/up?X-Amz-Signature=secret123");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("(http://127.0.0.1:"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().text.find("secret123"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().text.find("pass123"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().text.find('?'), std::string::npos) << r.error().text;
}

TEST_F(HttpClientTest, NonHttpAddressesFailLikeASendFailure) {
  for (std::string url : {"/webadmin/api/channels", "ftp://127.0.0.1/x", "example.com/api", ""}) {
    auto r = get(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_FALSE(r.error().client_unavailable);
  }
}

TEST_F(HttpClientTest, StallingServerEndsTheRequest) {
  util::timing().http_stall_timeout = std::chrono::milliseconds(1000);
  FakeServer server;
  Reply stall;
  stall.stall = true;
  server.on("GET", "/slow", stall);
  auto started = std::chrono::steady_clock::now();
  auto r = get(server.url() + "/slow");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(HttpClientTest, BodyThatStopsHalfWayIsABodyError) {
  // long enough for a slow (sanitizer) build on a busy machine to get the headers out
  util::timing().http_stall_timeout = std::chrono::milliseconds(10000);
  FakeServer server;
  Reply cut = Reply::text(std::string(10000, 'x'));
  cut.cut = true;
  Reply stalled = cut;
  stalled.cut = false;
  stalled.stall_body = true;
  server.on("GET", "/cut", cut);
  server.on("GET", "/stalled", stalled);
  for (std::string path : {"/cut", "/stalled"}) {
    auto r = get(server.url() + path + "?sig=hidden");
    ASSERT_TRUE(r.has_value()) << path << ": " << r.error().text;
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body_error) << path;
    EXPECT_EQ(r->body_error->find("hidden"), std::string::npos);
  }
}

TEST_F(HttpClientTest, ManyRequestsAreInFlightAtOnce) {
  // Every reply waits until all requests have arrived: a client that sent them one after the
  // other would never see the first reply.
  constexpr int kCount = 24;
  struct Gate {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
  };
  auto gate = std::make_shared<Gate>();
  FakeServer server;
  server.on("GET", "/d", [gate](const testsupport::RecordedRequest&) {
    std::unique_lock lock(gate->mutex);
    ++gate->count;
    gate->arrived.notify_all();
    bool all = gate->arrived.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return gate->count >= kCount; });
    return Reply::text(all ? "ok" : "alone");
  });
  std::vector<std::future<SendResult>> answers;
  for (int i = 0; i < kCount; ++i) {
    std::promise<SendResult> p;
    answers.push_back(p.get_future());
    asio::co_spawn(apitest::runtime().io(),
                   apitest::transfers().send(Request{"GET", server.url() + "/d", {}, {}}),
                   [p = std::move(p)](std::exception_ptr, SendResult r) mutable {
                     p.set_value(std::move(r));
                   });
  }
  for (auto& a : answers) {
    auto r = a.get();
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->body, "ok");
  }
}

// A request that arrived and waits to be let through, or until the limit.
struct HeldRequest {
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool open = false;
};

// Holds `held` while it waits.
asio::awaitable<void> await_answer(api_client::TransferDriver& transfers, Request request,
                                   [[maybe_unused]] std::shared_ptr<int> held,
                                   std::atomic<bool>& resumed) {
  (void)co_await transfers.send(std::move(request));
  resumed = true;
}

TEST_F(HttpClientTest, AStoppedDriverLetsGoOfItsWaitingTaskUnanswered) {
  FakeServer server;
  auto gate = std::make_shared<HeldRequest>();
  server.on("GET", "/wait", [gate](const testsupport::RecordedRequest&) {
    std::unique_lock lock(gate->mutex);
    gate->arrived = true;
    gate->changed.notify_all();
    gate->changed.wait_for(lock, testsupport::kEventLimit, [&] { return gate->open; });
    return Reply::text("late");
  });
  auto let_through = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };

  util::Runtime runtime(1, 1);
  api_client::TransferDriver transfers;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watched = held;
  std::atomic<bool> resumed{false};
  runtime.spawn(await_answer(transfers, Request{"GET", server.url() + "/wait", {}, {}},
                             std::move(held), resumed));
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(
        gate->changed.wait_for(lock, testsupport::kEventLimit, [&] { return gate->arrived; }));
  }

  runtime.stop();
  transfers.stop();
  runtime.drop_tasks();
  EXPECT_TRUE(watched.expired()) << "the waiting task still holds what it took";
  EXPECT_FALSE(resumed);

  auto late = run_task(transfers.send(Request{"GET", server.url() + "/wait", {}, {}}));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text, "the transfer driver has stopped");
  let_through();
}

TEST_F(HttpClientTest, HeadersGoInTheirOrderAndEmptyValuesAreSent) {
  testsupport::RawHttpServer raw(200, "{}");
  auto r = get(raw.url() + "/x", {{"Authorization", "Bearer "}, {"X-Client-ID", ""}});
  ASSERT_TRUE(r.has_value()) << r.error().text;
  auto names = raw.header_names(0);
  auto auth = std::find(names.begin(), names.end(), "Authorization");
  auto client = std::find(names.begin(), names.end(), "X-Client-ID");
  ASSERT_NE(auth, names.end());
  ASSERT_NE(client, names.end());
  EXPECT_LT(auth, client);
  EXPECT_NE(raw.heads()[0].find("X-Client-ID:"), std::string::npos);
  EXPECT_EQ(raw.heads()[0].find("Expect:"), std::string::npos);
}

TEST_F(HttpClientTest, HeaderValuesCannotCarryLineBreaks) {
  FakeServer server;
  auto r = get(server.url() + "/x", {{"X-Client-ID", "a\r\nX-Injected: 1"}});
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, TlsServerFromTrustedCaIsAccepted) {
  const auto& certs = testsupport::test_certificates();
  FakeServer server(FakeServer::Tls{certs.server_cert, certs.server_key});
  server.on("GET", "/ok", Reply::text("secure"));
  auto r = get(server.url() + "/ok");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->body, "secure");
  auto by_name = get("https://localhost:" + std::to_string(server.port()) + "/ok");
  ASSERT_TRUE(by_name.has_value()) << by_name.error().text;
}

TEST_F(HttpClientTest, SelfSignedTlsServerIsRefused) {
  const auto& certs = testsupport::test_certificates();
  FakeServer server(FakeServer::Tls{certs.self_signed_cert, certs.self_signed_key});
  server.on("GET", "/ok", Reply::text("secure"));
  auto r = get(server.url() + "/ok");
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, TlsServerIsRefusedWithoutTheTestCa) {
  api_client::set_extra_ca_file("");
  const auto& certs = testsupport::test_certificates();
  FakeServer server(FakeServer::Tls{certs.server_cert, certs.server_key});
  server.on("GET", "/ok", Reply::text("secure"));
  EXPECT_FALSE(get(server.url() + "/ok").has_value());
}

}  // namespace
