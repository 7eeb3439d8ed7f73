// Every answer is read within its limit, whatever the server sends: a body past it ends the
// transfer at once, a failure's body is quoted up to its own limit, a refusal's is not read.

#include <gtest/gtest.h>

#include <mutex>

#include "api_client/answer_limits.hpp"
#include "api_client/http_client.hpp"
#include "api_client/transfer_driver.hpp"
#include "run_task.hpp"
#include "support/fake_server.hpp"

using api_client::AnswerKind;
using api_client::FailureBody;
using api_client::Request;
using testsupport::FakeServer;
using testsupport::Reply;

namespace {

class AnswerLimitsTest : public ::testing::Test {
 protected:
  // Shrinks the limits to sizes a test reaches quickly. answer_limits() returns a shared
  // reference, so TearDown restores the saved values for the tests that follow.
  void SetUp() override {
    saved_ = api_client::answer_limits();
    auto& limits = api_client::answer_limits();
    limits.record = 1000;
    limits.list = 5000;
    limits.error_body = 100;
    limits.headers = 2000;
    // 4 << 20 is 4194304 bytes, the figure quoted in the endless result's error below.
    limits.result = 4 << 20;
  }
  void TearDown() override { api_client::answer_limits() = saved_; }

  api_client::SendResult send(Request request) {
    // Tests give only the path and query; the fake server's base address goes in front here.
    request.url = server.url() + request.url;
    return apitest::run_task(apitest::transfers().send(std::move(request)));
  }

  FakeServer server;
  api_client::AnswerLimits saved_;
};

// A body of exactly `length` bytes built from the ten-byte text, so 1001 lands one byte past a
// 1000-byte limit.
Reply repeated(std::uint64_t length, int status = 200) {
  Reply reply = Reply::text("0123456789", status);
  reply.repeat_to = length;
  return reply;
}

// A body that never ends: only a limit, a refusal or an unread failure can end its transfer.
Reply endless(int status = 200) {
  Reply reply = Reply::text("endless ", status);
  reply.endless = true;
  return reply;
}

// Keeps what it is given; refuses everything once `refuse` is set.
struct Collect : api_client::BodySink {
  // The mutex guards bytes and refuse, which the test reads and sets between sends; returning
  // false refuses the piece.
  bool take(std::string_view piece) override {
    std::lock_guard lock(mutex);
    if (refuse) return false;
    bytes += piece.size();
    return true;
  }
  std::mutex mutex;
  std::uint64_t bytes = 0;
  bool refuse = false;
};

TEST_F(AnswerLimitsTest, ASuccessBodyIsReadUpToTheLimitOfItsKind) {
  const std::string too_large = "error reading response body: the answer is larger than its limit";
  struct Case {
    const char* name;
    Reply reply;
    AnswerKind kind;
    std::size_t body;        // the body's size when it is read
    const char* limit_text;  // the body error's end when it is not
  } cases[] = {
      {"at the limit", repeated(1000), AnswerKind::Record, 1000, nullptr},
      {"one byte past", repeated(1001), AnswerKind::Record, 0, " of 1000 bytes"},
      {"endless", endless(), AnswerKind::Record, 0, " of 1000 bytes"},
      {"a list", repeated(5000), AnswerKind::List, 5000, nullptr},
      {"an endless list", endless(), AnswerKind::List, 0, " of 5000 bytes"},
  };
  // One server is reused: each case replaces the reply to GET /a before it sends.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/a", c.reply);
    Request request{"GET", "/a?sig=hidden", {}, {}};
    request.answer = c.kind;
    auto r = send(std::move(request));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->status, 200);
    // A null limit_text means the body must arrive whole. Otherwise body_error holds the fixed
    // text plus the limit of the request's kind, e.g. " of 1000 bytes" for a Record. The status is
    // still 200, because the headers had already arrived.
    if (!c.limit_text) {
      EXPECT_FALSE(r->body_error);
      EXPECT_EQ(r->body.size(), c.body);
    } else {
      ASSERT_TRUE(r->body_error);
      EXPECT_EQ(*r->body_error, too_large + c.limit_text);
    }
  }
}

TEST_F(AnswerLimitsTest, AFailureBodyIsQuotedUpToItsLimitOrNotReadAtAll) {
  constexpr auto kUnread = FailureBody::Unread;
  constexpr auto kButRefusals = FailureBody::QuotedButRefusals;
  struct Case {
    const char* name;
    Reply reply;
    FailureBody failure_body;
    std::size_t body;
  } cases[] = {
      {"a short failure", Reply::text("broken", 500), kButRefusals, 6},
      {"an endless failure", endless(500), kButRefusals, 100},
      {"a long failure", repeated(1 << 20, 403), kButRefusals, 100},
      {"401", endless(401), kButRefusals, 0},
      {"429", endless(429).with_header("Retry-After", "7"), kButRefusals, 0},
      {"429 of a storage address", repeated(5000, 429), FailureBody::Quoted, 100},
      {"a failure the call names by its status", endless(503), kUnread, 0},
      {"a redirect", Reply::text("moved", 302).with_header("Location", "/b"), kUnread, 0},
  };
  // The expected sizes follow the rules. "broken" is 6 bytes, under the 100-byte error_body limit,
  // so it is kept whole. Endless and 1 MiB failures are cut to 100. A 401 or 429 under
  // QuotedButRefusals is not read at all, while a Quoted 429 is cut to 100. Unread reads nothing
  // for the 503 or the redirect.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/a", c.reply);
    Request request{"GET", "/a", {}, {}};
    request.failure_body = c.failure_body;
    auto r = send(std::move(request));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->status, c.reply.status);
    // Cutting a failure's body to its limit is not a body error, unlike a success body past its
    // limit.
    EXPECT_FALSE(r->body_error) << *r->body_error;
    EXPECT_EQ(r->body.size(), c.body);
    if (c.body == 6) {
      EXPECT_EQ(r->body, "broken");
    }
    // A refusal's body is skipped, but its headers are kept, so the retry-after value still
    // reaches the caller.
    if (c.reply.status == 429 && c.failure_body == kButRefusals) {
      EXPECT_EQ(r->header("Retry-After"), "7");
    }
  }
}

// One 3000-byte header exceeds the 2000-byte headers limit, so the send itself fails instead of
// giving a status.
TEST_F(AnswerLimitsTest, HeadersPastTheirLimitAreAFailedSend) {
  server.on("GET", "/a", Reply::text("x").with_header("X-Long", std::string(3000, 'h')));
  auto r = send(Request{"GET", "/a?sig=hidden", {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(
      r.error().text.ends_with("): the answer's headers are larger than their limit of 2000 bytes"))
      << r.error().text;
  // The test requires the query's value to be absent from the error text.
  EXPECT_EQ(r.error().text.find("hidden"), std::string::npos);
}

TEST_F(AnswerLimitsTest, ASinkTakesAResultPastTheLimitsOfAnswersHeldInMemory) {
  server.on("GET", "/result", repeated(3 << 20));
  server.on("GET", "/endless", endless());
  server.on("GET", "/failed", endless(500));
  auto sink = std::make_shared<Collect>();
  // Result answers go to the sink, not to body, so the 4 MiB result limit applies rather than the
  // 1000 or 5000 of answers held in memory.
  auto to_sink = [&](std::string path) {
    Request request{"GET", std::move(path), {}, {}};
    request.sink = sink;
    request.answer = AnswerKind::Result;
    return send(std::move(request));
  };
  auto r = to_sink("/result");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->body_error);
  EXPECT_TRUE(r->body.empty());
  // 3 MiB is under the 4 MiB result limit, so all of it reaches the sink and body stays empty.
  EXPECT_EQ(sink->bytes, 3u << 20);

  sink->bytes = 0;
  r = to_sink("/endless");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->body_error);
  EXPECT_EQ(*r->body_error,
            "error reading response body: the answer is larger than its limit of 4194304 bytes");
  // How much the sink holds before the transfer stops depends on how the pieces arrive, so only an
  // upper bound is checked.
  EXPECT_LE(sink->bytes, 4u << 20);

  // a failure's body is not the result
  sink->bytes = 0;
  // The status comes back with nothing written to the sink and no body error, although the body
  // never ends.
  r = to_sink("/failed");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 500);
  EXPECT_FALSE(r->body_error);
  EXPECT_EQ(sink->bytes, 0u);

  // a sink that cannot keep the body ends the transfer
  sink->refuse = true;
  // A refused piece ends the transfer: body_refused tells it apart from a limit, and body_error is
  // set as well.
  r = to_sink("/result");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->body_refused);
  EXPECT_TRUE(r->body_error);
}

}  // namespace
