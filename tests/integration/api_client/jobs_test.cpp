// Job queries of both flavours against the fake server, with removal of finished on-premises jobs.

#include <gtest/gtest.h>

#include "api_client/jobs.hpp"
#include "run_task.hpp"
#include "support/fake_server.hpp"
#include "support/ports.hpp"
#include "util/timing.hpp"

using api_client::ApiError;
using api_client::JobAnswer;
using api_client::JobResult;
using testsupport::FakeServer;
using testsupport::Reply;

namespace {

constexpr const char* kJobGone =
    "Result no longer available on server (already retrieved elsewhere, or retention window "
    "expired)";
constexpr const char* kResultGone =
    "Result file no longer available on server (already retrieved elsewhere, or retention "
    "window expired)";

class JobsTest : public ::testing::Test {
 protected:
  JobAnswer query(const std::string& api_base, const std::string& job_id) {
    return apitest::run_task(api_client::get_job_result(
        apitest::session(server_.url(), api_base, "tok", "cid"), job_id));
  }
  void list(const std::string& data) {
    server_.on("GET", "/webadmin/api/jobs", Reply::json(R"({"data":)" + data + "}"));
  }
  std::size_t removals(const std::string& id) {
    return server_.requests("DELETE", "/webadmin/api/jobs/" + id).size();
  }
  FakeServer server_;
};

TEST_F(JobsTest, OnPremisesReadyJobIsFetchedAndRemoved) {
  list(R"([{"jobID":41,"ready":true},{"jobID":42,"ready":true,"imageName":"x.jpg"}])");
  server_.on(
      "GET", "/webadmin/api/jobs/42/image",
      Reply::text("RESULT").with_header("Content-Disposition", "attachment; filename=\"out.jpg\""));
  auto r = query("/webadmin/api", "42");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, JobResult::ready("RESULT", "out.jpg"));
  EXPECT_EQ(removals("42"), 1u);
  auto list_request = server_.requests("GET", "/webadmin/api/jobs").at(0);
  EXPECT_EQ(list_request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(list_request.header("X-Client-ID"), "cid");
  EXPECT_EQ(server_.requests("DELETE", "/webadmin/api/jobs/42").at(0).header("X-Client-ID"), "cid");
}

TEST_F(JobsTest, OnPremisesJobNumberReading) {
  list(R"([{"jobID":0,"badFolder":true,"badReason":"zero"},{"jobID":42,"ready":false},)"
       R"({"jobID":"7","ready":true},{"ready":true}])");
  server_.on("GET", "/webadmin/api/jobs/+42/image", Reply::text("R"));
  const std::pair<std::string, JobResult> cases[] = {
      {"42", JobResult::pending()},       {"+42", JobResult::pending()},
      {"", JobResult::failed("zero")},    {"4a", JobResult::failed("zero")},
      {"42 ", JobResult::failed("zero")}, {"99999999999999999999", JobResult::failed("zero")},
      {"7", JobResult::pending()},        {"-", JobResult::failed("zero")},
  };
  for (const auto& [id, expected] : cases) {
    auto r = query("/webadmin/api", id);
    ASSERT_TRUE(r.has_value()) << id;
    EXPECT_EQ(*r, expected) << "job id '" << id << "'";
  }
  EXPECT_EQ(removals("42"), 0u);
}

TEST_F(JobsTest, OnPremisesOutcomes) {
  struct Case {
    std::string job;
    JobResult expected;
    bool removed;
  };
  const Case cases[] = {
      {R"({"jobID":1,"badFolder":true,"ready":true,"badReason":"bad"})", JobResult::failed("bad"),
       true},
      {R"({"jobID":1,"badFolder":true,"badReason":"","errorMsg":"err"})", JobResult::failed("err"),
       true},
      {R"({"jobID":1,"badFolder":true,"badReason":5})", JobResult::failed("Rejected by server"),
       true},
      {R"({"jobID":1,"terminated":true,"errorMsg":"died"})", JobResult::failed("died"), true},
      {R"({"jobID":1,"terminated":true,"errorMsg":""})", JobResult::failed("Processing failed"),
       true},
      {R"({"jobID":1,"terminated":true,"ready":true,"imageName":"r.png"})",
       JobResult::ready("IMG", "r.png"), true},
      {R"({"jobID":1,"ready":"true"})", JobResult::pending(), false},
      {R"({"jobID":1,"ready":1,"badFolder":"true"})", JobResult::pending(), false},
      {R"({"jobID":1,"ready":true,"imageName":""})", JobResult::ready("IMG", ""), true},
      {R"({"jobID":1,"ready":true})", JobResult::ready("IMG", "output"), true},
  };
  server_.on("GET", "/webadmin/api/jobs/1/image", Reply::text("IMG"));
  for (const auto& c : cases) {
    server_.clear_requests();
    list("[" + c.job + "]");
    auto r = query("/webadmin/api", "1");
    ASSERT_TRUE(r.has_value()) << c.job;
    EXPECT_EQ(*r, c.expected) << c.job;
    EXPECT_EQ(removals("1"), c.removed ? 1u : 0u) << c.job;
    if (c.expected.kind == JobResult::Kind::Failed) {
      EXPECT_TRUE(server_.requests("GET", "/webadmin/api/jobs/1/image").empty()) << c.job;
    }
  }
}

TEST_F(JobsTest, OnPremisesListFailures) {
  const std::pair<Reply, ApiError> cases[] = {
      {Reply::json(R"({"data":{}})"), ApiError::other("Invalid job list response")},
      {Reply::json(R"({"jobs":[]})"), ApiError::other("Invalid job list response")},
      {Reply::json(R"([])"), ApiError::other("Invalid job list response")},
      {Reply::status_only(429).with_header("Retry-After", "7"), ApiError::rate_limited(7)},
      {Reply::status_only(401), ApiError::unauthorized()},
      {Reply::text("down", 503), ApiError::other("Job check failed (503 Service Unavailable)")},
  };
  for (const auto& [reply, error] : cases) {
    server_.on("GET", "/webadmin/api/jobs", reply);
    auto r = query("/webadmin/api", "1");
    ASSERT_FALSE(r.has_value()) << error.display();
    EXPECT_EQ(r.error(), error);
  }
  list("[]");
  EXPECT_EQ(query("/webadmin/api", "1"), JobAnswer(JobResult::pending()));

  server_.on("GET", "/webadmin/api/jobs", Reply::text("not json"));
  auto bad = query("/webadmin/api", "1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("error decoding response body"))
      << bad.error().message;
}

TEST_F(JobsTest, OnPremisesResultImageFailures) {
  list(R"([{"jobID":1,"ready":true}])");
  const std::tuple<Reply, ApiError, bool> cases[] = {
      {Reply::text("x", 500), ApiError::other("Download failed (500 Internal Server Error)"), true},
      {Reply::status_only(401), ApiError::unauthorized(), false},
      {Reply::status_only(429).with_header("Retry-After", "2"), ApiError::rate_limited(2), false},
  };
  for (const auto& [reply, error, removed] : cases) {
    server_.clear_requests();
    server_.on("GET", "/webadmin/api/jobs/1/image", reply);
    auto r = query("/webadmin/api", "1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), error);
    EXPECT_EQ(removals("1"), removed ? 1u : 0u) << error.display();
  }

  server_.clear_requests();
  Reply cut = Reply::text(std::string(4000, 'x'));
  cut.cut = true;
  server_.on("GET", "/webadmin/api/jobs/1/image", cut);
  auto r = query("/webadmin/api", "1");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("error reading response body")) << r.error().message;
  EXPECT_EQ(removals("1"), 0u);
}

TEST_F(JobsTest, OnPremisesNameFromDisposition) {
  list(R"([{"jobID":1,"ready":true,"imageName":"fallback.jpg"}])");
  const std::pair<std::string, std::string> cases[] = {
      {"attachment; filename=\"a b.jpg\"", "a b.jpg"},
      {"attachment; filename*=UTF-8''%E2%82%AC.jpg", "\xe2\x82\xac.jpg"},
      {"attachment; filename=\"\xc3\xa4.jpg\"", "fallback.jpg"},  // not visible ASCII
      {"attachment", "fallback.jpg"},
  };
  for (const auto& [header, name] : cases) {
    server_.on("GET", "/webadmin/api/jobs/1/image",
               Reply::text("R").with_header("Content-Disposition", header));
    auto r = query("/webadmin/api", "1");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->file_name, name) << header;
  }
}

TEST_F(JobsTest, OnPremisesUnreachable) {
  testsupport::RefusingPort dead;
  auto r = apitest::run_task(
      api_client::get_job_result(apitest::session(dead.url(), "/webadmin/api", "t", "c"), "1"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("Failed to check jobs: ")) << r.error().message;
}

TEST_F(JobsTest, HostedStatusQuery) {
  struct Case {
    Reply reply;
    JobAnswer expected;
  };
  const Case cases[] = {
      {Reply::status_only(404), JobResult::failed(kJobGone)},
      {Reply::status_only(410), std::unexpected(ApiError::other("Job check failed (410 Gone)"))},
      {Reply::status_only(401), std::unexpected(ApiError::unauthorized())},
      {Reply::status_only(429).with_header("Retry-After", "5"),
       std::unexpected(ApiError::rate_limited(5))},
      {Reply::json(R"({"results":[]})"), JobResult::pending()},
      {Reply::json(R"({"results":{}})"), JobResult::pending()},
      {Reply::json(R"({"results":[{"error":"x"}]})"), JobResult::pending()},
      {Reply::json(R"({"results":[{"status":5}]})"), JobResult::pending()},
      {Reply::json(R"({"results":[{"status":"COMPLETED"}]})"), JobResult::pending()},
      {Reply::json(R"({"results":[{"status":"running"}]})"), JobResult::pending()},
      {Reply::json(R"({"results":[{"status":"failed","error":""}]})"), JobResult::failed("")},
      {Reply::json(R"({"results":[{"status":"failed","error":3}]})"),
       JobResult::failed("Processing failed")},
  };
  for (const auto& c : cases) {
    server_.on("GET", "/api/v1/jobs/abc", c.reply);
    EXPECT_EQ(query("/api", "abc"), c.expected) << c.reply.status << " " << c.reply.body;
  }
  EXPECT_TRUE(server_.requests("GET", "/api/v1/jobs/abc/download").empty());
  EXPECT_EQ(server_.requests("GET", "/api/v1/jobs/abc").at(0).header("Authorization"),
            "Bearer tok");
}

TEST_F(JobsTest, HostedDownload) {
  server_.on("GET", "/api/v1/jobs/abc", Reply::json(R"({"results":[{"status":"completed"}]})"));
  struct Case {
    Reply reply;
    JobAnswer expected;
  };
  const Case cases[] = {
      {Reply::text("BYTES"), JobResult::ready("BYTES", "output_abc")},
      {Reply::text("BYTES").with_header("Content-Disposition", "inline; filename=r.tif"),
       JobResult::ready("BYTES", "r.tif")},
      {Reply::status_only(404), JobResult::failed(kResultGone)},
      {Reply::status_only(410), JobResult::failed(kResultGone)},
      {Reply::status_only(401), std::unexpected(ApiError::unauthorized())},
      {Reply::status_only(429), std::unexpected(ApiError::rate_limited(30))},
      {Reply::status_only(500),
       std::unexpected(ApiError::other("Download failed (500 Internal Server Error)"))},
  };
  for (const auto& c : cases) {
    server_.on("GET", "/api/v1/jobs/abc/download", c.reply);
    EXPECT_EQ(query("/api", "abc"), c.expected) << c.reply.status;
  }
  EXPECT_TRUE(server_.requests("DELETE", "/api/v1/jobs/abc").empty());
  EXPECT_TRUE(server_.requests("DELETE", "/api/jobs/abc").empty());
}

TEST_F(JobsTest, HostedRemovalSendsNothing) {
  apitest::run_task(
      api_client::remove_job(apitest::session(server_.url(), "/api", "t", "c"), "abc"));
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
