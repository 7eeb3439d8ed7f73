// Login, token refresh, authentication status and pairing exchange against the fake server.

#include <gtest/gtest.h>

#include "api_client/auth.hpp"
#include "run_task.hpp"
#include "support/fake_server.hpp"
#include "support/ports.hpp"

using api_client::PairingGrant;
using apitest::run_task;
using testsupport::FakeServer;
using testsupport::Reply;

namespace {

TEST(Login, OnPremisesRequestAndTokenPlaces) {
  FakeServer server;
  // The on-premises base reads a string token at the top level, else at data.token. A null
  // top-level token does not fall through to data, and a number or an accessToken field counts as
  // no token.
  const std::pair<std::string, std::expected<std::string, std::string>> cases[] = {
      {R"({"token":"t1"})", "t1"},
      {R"({"data":{"token":"d1"}})", "d1"},
      {R"({"token":null,"data":{"token":"d1"}})", std::unexpected("No token in response")},
      {R"({"token":5})", std::unexpected("No token in response")},
      {R"({"data":{"accessToken":"a"}})", std::unexpected("No token in response")},
  };
  for (const auto& [body, expected] : cases) {
    server.on("POST", "/webadmin/api/login", Reply::json(body));
    // The two-space username is sent as given; the body check below confirms it was not trimmed.
    EXPECT_EQ(run_task(api_client::login(apitest::transfers(), server.url(), "/webadmin/api", "cid",
                                         "  ", "pw")),
              expected)
        << body;
  }
  // Every case sends the same request, so the first one recorded stands for all.
  auto seen = server.requests("POST", "/webadmin/api/login").at(0);
  EXPECT_EQ(seen.body, R"({"password":"pw","username":"  "})");
  EXPECT_EQ(seen.header("X-Client-ID"), "cid");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  // Login sends the client id header but no bearer token.
  EXPECT_FALSE(seen.has_header("Authorization"));
}

TEST(Login, HostedRequestAndToken) {
  FakeServer server;
  // The /api base picks the hosted flavour: a different login path, an email field and a token
  // read at data.accessToken.
  server.on("POST", "/api/auth/login", Reply::json(R"({"data":{"accessToken":"a1"}})"));
  EXPECT_EQ(
      run_task(api_client::login(apitest::transfers(), server.url(), "/api", "cid", "me@x", "pw")),
      "a1");
  EXPECT_EQ(server.requests("POST", "/api/auth/login").at(0).body,
            R"({"email":"me@x","password":"pw"})");
  // A top-level accessToken is not found; the hosted login reads only under data.
  server.on("POST", "/api/auth/login", Reply::json(R"({"accessToken":"a1"})"));
  EXPECT_EQ(
      run_task(api_client::login(apitest::transfers(), server.url(), "/api", "cid", "me@x", "pw"))
          .error(),
      "No accessToken in response");
}

TEST(Login, Failures) {
  FakeServer server;
  // A 401 fails on its status although the body holds a token; the error quotes the code and
  // reason phrase but not the body.
  server.on("POST", "/webadmin/api/login", Reply::json(R"({"token":"t"})", 401));
  EXPECT_EQ(run_task(api_client::login(apitest::transfers(), server.url(), "/webadmin/api", "c",
                                       "u", "p"))
                .error(),
            "Login failed (401 Unauthorized)");
  // A 200 with a non-JSON body fails while decoding, and the error starts with the decoder's text.
  server.on("POST", "/webadmin/api/login", Reply::text("<html>"));
  EXPECT_TRUE(run_task(api_client::login(apitest::transfers(), server.url(), "/webadmin/api", "c",
                                         "u", "p"))
                  .error()
                  .starts_with("error decoding response body"));
  const testsupport::RefusingPort dead;
  auto refused =
      run_task(api_client::login(apitest::transfers(), dead.url(), "/webadmin/api", "c", "u", "p"));
  // A refused connection gives login's own "Connection failed: " prefix.
  EXPECT_TRUE(refused.error().starts_with("Connection failed: ")) << refused.error();
}

TEST(Refresh, RequestAndAnswers) {
  FakeServer server;
  server.on("POST", "/webadmin/api/auth/refresh",
            Reply::json(R"({"data":{"accessToken":"new","refreshToken":"other"}})"));
  // Only the access token is returned; the refreshToken in the answer is not part of the result.
  EXPECT_EQ(run_task(api_client::refresh_access_token(apitest::transfers(), server.url(),
                                                      "/webadmin/api", "r1")),
            "new");
  auto seen = server.requests("POST", "/webadmin/api/auth/refresh").at(0);
  EXPECT_EQ(seen.body, R"({"refreshToken":"r1"})");
  EXPECT_FALSE(seen.has_header("Authorization"));
  // The refresh sends only the refresh token: no bearer and, unlike login, no client id header.
  EXPECT_FALSE(seen.has_header("X-Client-ID"));

  // As with hosted login, a top-level accessToken is not read; only data.accessToken counts.
  server.on("POST", "/api/auth/refresh", Reply::json(R"({"accessToken":"top"})"));
  EXPECT_EQ(
      run_task(api_client::refresh_access_token(apitest::transfers(), server.url(), "/api", "r"))
          .error(),
      "No accessToken in refresh response");
  // A 500 fails with its code and reason phrase; the body "x" is left out of the error.
  server.on("POST", "/api/auth/refresh", Reply::text("x", 500));
  EXPECT_EQ(
      run_task(api_client::refresh_access_token(apitest::transfers(), server.url(), "/api", "r"))
          .error(),
      "Token refresh failed (500 Internal Server Error)");
  const testsupport::RefusingPort dead;
  auto refused =
      run_task(api_client::refresh_access_token(apitest::transfers(), dead.url(), "/api", "r"));
  // Each call has its own prefix for network failures: "Token refresh failed: " here, "Connection
  // failed: " for login.
  EXPECT_TRUE(refused.error().starts_with("Token refresh failed: ")) << refused.error();
}

TEST(AuthStatus, Answers) {
  FakeServer server;
  // Only a JSON true at data.authenticated counts. The string "true", a top-level field or an
  // empty object give false rather than an error. A 401 fails on its status even when its body
  // says true.
  const std::pair<Reply, std::expected<bool, std::string>> cases[] = {
      {Reply::json(R"({"data":{"authenticated":true}})"), true},
      {Reply::json(R"({"data":{"authenticated":false}})"), false},
      {Reply::json(R"({"data":{"authenticated":"true"}})"), false},
      {Reply::json(R"({"authenticated":true})"), false},
      {Reply::json(R"({})"), false},
      {Reply::json(R"({"data":{"authenticated":true}})", 401),
       std::unexpected("HTTP 401 Unauthorized")},
  };
  for (const auto& [reply, expected] : cases) {
    server.on("GET", "/api/auth/status", reply);
    // check_auth_status takes a session rather than transfers and a base, so the token and client
    // id come with it.
    EXPECT_EQ(run_task(api_client::check_auth_status(
                  apitest::session(server.url(), "/api", "tok", "cid"))),
              expected)
        << reply.body;
  }
  // The session's token goes out as a bearer Authorization header beside the client id.
  auto seen = server.requests("GET", "/api/auth/status").at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("X-Client-ID"), "cid");

  // A non-JSON body gives a "Parse error: " and a refused connection a "Network error: ", prefixes
  // unlike those of login and refresh.
  server.on("GET", "/api/auth/status", Reply::text("nope"));
  EXPECT_TRUE(
      run_task(api_client::check_auth_status(apitest::session(server.url(), "/api", "t", "c")))
          .error()
          .starts_with("Parse error: "));
  const testsupport::RefusingPort dead;
  auto refused =
      run_task(api_client::check_auth_status(apitest::session(dead.url(), "/api", "t", "c")));
  EXPECT_TRUE(refused.error().starts_with("Network error: ")) << refused.error();
}

TEST(PairingExchange, RecordReading) {
  FakeServer server;
  const std::string link = server.url();
  // The expected grants list server address, username, token and refresh token. When the answer
  // has a data key, fields are read only there, even when it is null. A field that is not a string
  // reads as empty, or as no refresh token. An empty or missing serverUrl falls back to the
  // address asked, and a null serviceToken still hides accessToken.
  const std::pair<std::string, PairingGrant> cases[] = {
      {R"({"data":{"accessToken":"a"}})", {link, "", "a", std::nullopt}},
      {R"({"data":{"serviceToken":null,"accessToken":"a"}})", {link, "", "", std::nullopt}},
      {R"({"data":null,"accessToken":"a"})", {link, "", "", std::nullopt}},
      {R"({"data":{"serverUrl":"","username":5}})", {link, "", "", std::nullopt}},
      {R"({"serverUrl":"https://other","username":"bob","serviceToken":"s","refreshToken":"r"})",
       {"https://other", "bob", "s", "r"}},
      {R"({"data":{"accessToken":"a","refreshToken":7}})", {link, "", "a", std::nullopt}},
  };
  for (const auto& [body, grant] : cases) {
    server.on("POST", "/webadmin/api/pair/exchange", Reply::json(body));
    auto answer = run_task(api_client::exchange_pairing_token(apitest::transfers(), link,
                                                              "/webadmin/api", "pair-1", "cid"));
    ASSERT_TRUE(answer.has_value()) << body << ": " << answer.error();
    EXPECT_EQ(*answer, grant) << body;
  }
  auto seen = server.requests("POST", "/webadmin/api/pair/exchange").at(0);
  EXPECT_EQ(seen.body, R"({"pairingToken":"pair-1"})");
  EXPECT_EQ(seen.header("X-Client-ID"), "cid");
  // The exchange sends the pairing token and the client id, with no bearer.
  EXPECT_FALSE(seen.has_header("Authorization"));
}

TEST(PairingExchange, Failures) {
  FakeServer server;
  // A 403 fails quoting both its status and its body, unlike login and refresh, whose errors leave
  // the body out.
  server.on("POST", "/api/pair/exchange", Reply::text("expired", 403));
  EXPECT_EQ(run_task(api_client::exchange_pairing_token(apitest::transfers(), server.url(), "/api",
                                                        "p", "c"))
                .error(),
            "Pairing failed (403 Forbidden): expired");
  server.on("POST", "/api/pair/exchange", Reply::text("{oops"));
  EXPECT_TRUE(run_task(api_client::exchange_pairing_token(apitest::transfers(), server.url(),
                                                          "/api", "p", "c"))
                  .error()
                  .starts_with("error decoding response body"));
  // replies are read no deeper than any other JSON of the program
  server.on("POST", "/api/pair/exchange",
            Reply::json(std::string(100000, '[') + std::string(100000, ']')));
  // 100000 nested arrays go past the JSON reader's depth limit; the error names the line and
  // column where reading stopped.
  EXPECT_EQ(run_task(api_client::exchange_pairing_token(apitest::transfers(), server.url(), "/api",
                                                        "p", "c"))
                .error(),
            "error decoding response body: recursion limit exceeded at line 1 column 129");
  const testsupport::RefusingPort dead;
  auto refused = run_task(
      api_client::exchange_pairing_token(apitest::transfers(), dead.url(), "/api", "p", "c"));
  // A refused connection gives "Pairing exchange failed: ", a prefix distinct from the "Pairing
  // failed" of a status failure.
  EXPECT_TRUE(refused.error().starts_with("Pairing exchange failed: ")) << refused.error();
}

}  // namespace
