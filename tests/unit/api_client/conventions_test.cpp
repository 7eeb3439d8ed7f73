// The conventions every server call shares: addresses, flavour, JSON bodies, status texts,
// Retry-After, the status mapping and the display texts of ApiError.

#include <gtest/gtest.h>

#include "api_client/api_error.hpp"
#include "api_client/api_request.hpp"
#include "api_client/http_status.hpp"

using api_client::ApiError;
using api_client::Header;
using api_client::Response;

TEST(ApiConventions, AddressIsTheThreeTextsJoined) {
  EXPECT_EQ(api_client::api_url("https://h", "/webadmin/api", "/jobs"),
            "https://h/webadmin/api/jobs");
  EXPECT_EQ(api_client::api_url("https://h/", "/api", "/v1/jobs/a b"),
            "https://h//api/v1/jobs/a b");
  EXPECT_EQ(api_client::api_url("https://h", "api", "/x"), "https://hapi/x");
}

TEST(ApiConventions, FlavourDependsOnWebadminInTheApiBase) {
  for (const char* base : {"/webadmin/api", "webadmin", "/api/webadmin2"}) {
    EXPECT_FALSE(api_client::is_cloud(base)) << base;
  }
  for (const char* base : {"/WebAdmin/api", "/api", "", "webadmi"}) {
    EXPECT_TRUE(api_client::is_cloud(base)) << base;
  }
}

TEST(ApiConventions, AuthenticatedHeadersInOrder) {
  auto headers = api_client::auth_headers("", "client-1");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], (Header{"Authorization", "Bearer "}));
  EXPECT_EQ(headers[1], (Header{"X-Client-ID", "client-1"}));
}

TEST(ApiConventions, JsonBodiesAreCompactWithSortedKeys) {
  nlohmann::json body = {{"tags", {{"relativePath", "a"}}},
                         {"filename", "x.jpg"},
                         {"fileSize", 5},
                         {"channel", "Portrait"}};
  auto request = api_client::json_post("http://h/v1/uploads", body, {});
  EXPECT_EQ(
      std::get<std::string>(request.body),
      R"({"channel":"Portrait","fileSize":5,"filename":"x.jpg","tags":{"relativePath":"a"}})");
  EXPECT_EQ(request.headers.back(), (Header{"Content-Type", "application/json"}));
}

TEST(ApiConventions, StatusTexts) {
  EXPECT_EQ(api_client::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(api_client::status_text(404), "404 Not Found");
  EXPECT_EQ(api_client::status_text(429), "429 Too Many Requests");
  EXPECT_EQ(api_client::status_text(299), "299 <unknown status code>");
  EXPECT_EQ(api_client::status_text(599), "599 <unknown status code>");
}

TEST(ApiConventions, RetryAfter) {
  struct Case {
    std::vector<Header> headers;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {{{"Retry-After", "120"}}, 120},
      {{{"retry-after", "\t7 "}}, 7},
      {{{"RETRY-AFTER", "+5"}}, 5},
      {{{"Retry-After", "-5"}}, 30},
      {{{"Retry-After", "5s"}}, 30},
      {{{"Retry-After", "1.5"}}, 30},
      {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 30},
      {{{"Retry-After", "0"}}, 0},
      {{}, 30},
      {{{"Retry-After", "1\x80"}}, 30},
      {{{"Retry-After", "+"}}, 30},
      {{{"Retry-After", "  "}}, 30},
      {{{"Retry-After", "1 2"}}, 30},
      {{{"Retry-After", "18446744073709551615"}}, 18446744073709551615ull},
      {{{"Retry-After", "18446744073709551616"}}, 30},
      {{{"Retry-After", "9"}, {"Retry-After", "99"}}, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_client::parse_retry_after(c.headers), c.seconds)
        << (c.headers.empty() ? "(none)" : c.headers[0].second);
  }
}

namespace {
Response response(long status, std::string body = {}, std::vector<Header> headers = {}) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}
}  // namespace

TEST(ApiConventions, StatusMapping) {
  auto ok = api_client::map_status_to_apierror(response(201, "body"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, "body");

  struct Case {
    Response response;
    ApiError error;
  };
  const Case cases[] = {
      {response(429, "", {{"Retry-After", "12"}}), ApiError::rate_limited(12)},
      {response(402, R"({"error":"No credits left"})"),
       ApiError::insufficient_credits("No credits left")},
      {response(402, ""), ApiError::insufficient_credits("Insufficient credits")},
      {response(402, "not json"), ApiError::insufficient_credits("Insufficient credits")},
      {response(402, R"({"error":5})"), ApiError::insufficient_credits("Insufficient credits")},
      {response(402, R"(["error"])"), ApiError::insufficient_credits("Insufficient credits")},
      {response(402, R"({"error":""})"), ApiError::insufficient_credits("")},
      {response(401, "ignored"), ApiError::unauthorized()},
      {response(500, "boom"), ApiError::other("Request failed (500 Internal Server Error): boom")},
      {response(302, ""), ApiError::other("Request failed (302 Found): ")},
      {response(100, "x"), ApiError::other("Request failed (100 Continue): x")},
  };
  for (const auto& c : cases) {
    auto mapped = api_client::map_status_to_apierror(c.response);
    ASSERT_FALSE(mapped.has_value()) << c.response.status;
    EXPECT_EQ(mapped.error(), c.error) << c.response.status << " " << mapped.error().display();
  }

  Response unreadable = response(402, R"({"error":"x"})");
  unreadable.body_error = "error reading response body";
  EXPECT_EQ(api_client::map_status_to_apierror(unreadable).error(),
            ApiError::insufficient_credits("Insufficient credits"));
}

TEST(ApiConventions, RateLimitAndUnauthorizedAnswers) {
  EXPECT_EQ(api_client::rate_limited_or_unauthorized(response(429, "", {{"Retry-After", "7"}})),
            ApiError::rate_limited(7));
  EXPECT_EQ(api_client::rate_limited_or_unauthorized(response(429)), ApiError::rate_limited(30));
  EXPECT_EQ(api_client::rate_limited_or_unauthorized(response(401, "x")), ApiError::unauthorized());
  for (long status : {200L, 402L, 403L, 404L, 500L}) {
    EXPECT_EQ(api_client::rate_limited_or_unauthorized(response(status)), std::nullopt) << status;
  }
}

TEST(ApiConventions, DisplayTexts) {
  EXPECT_EQ(ApiError::unauthorized().display(), "Unauthorized (401)");
  EXPECT_EQ(ApiError::insufficient_credits("none").display(), "Out of credits: none");
  EXPECT_EQ(ApiError::rate_limited(45).display(), "Rate limited (retry after 45s)");
  EXPECT_EQ(ApiError::other("plain").display(), "plain");
  EXPECT_EQ(to_string(ApiError::other("plain")), "plain");
  EXPECT_EQ(to_string(ApiError::rate_limited(0)), "Rate limited (retry after 0s)");
}
