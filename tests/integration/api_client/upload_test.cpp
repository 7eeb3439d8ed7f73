// Uploads against the fake server: both flavours' multipart form, the 100 MiB boundary and the
// three-step hosted upload with its failures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "api_client/upload.hpp"
#include "run_task.hpp"
#include "support/fake_server.hpp"
#include "support/ports.hpp"
#include "support/test_support.hpp"

using api_client::ApiError;
using api_client::UploadResult;
using testsupport::FakeServer;
using testsupport::Reply;

namespace {

// Sizes below this take the single multipart POST; from exactly this size the hosted flavour
// switches to init, PUT and finalize, as HostedBoundaryAt100MiB pins down.
constexpr std::uint64_t kBoundary = api_client::kLargeUploadThreshold;

class UploadTest : public ::testing::Test {
 protected:
  // Writes the given bytes into the test's own temporary directory and returns the path.
  std::filesystem::path file(const std::string& name, const std::string& content) {
    auto path = dir_.path() / name;
    testsupport::write_file(path, content);
    return path;
  }
  // A file of `size` bytes that takes no room on disk.
  std::filesystem::path sparse_file(const std::string& name, std::uint64_t size) {
    auto path = dir_.path() / name;
    { std::ofstream(path, std::ios::binary); }
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
  }
  // api_base picks the flavour: /webadmin/api posts to jobs/submit (on-premises), /api uses the
  // /api/v1 routes (hosted). Channel, token tok and client id cid are fixed; an empty server_url
  // means the fake server, while RefusedConnection passes a dead one.
  std::expected<UploadResult, ApiError> upload(const std::string& api_base,
                                               const std::filesystem::path& path,
                                               std::optional<std::string> tags = std::nullopt,
                                               std::string server_url = {}) {
    if (server_url.empty()) server_url = server_.url();
    return apitest::run_task(api_client::upload_file(
        apitest::runtime(), apitest::session(server_url, api_base, "tok", "cid"), "Portrait", path,
        tags));
  }
  // The hosted three-step routes, answered well unless a test says otherwise.
  void serve_large_upload() {
    // uploadUrl points back at this fake server with a signature query, so the PUT is recorded
    // like the other two steps.
    server_.on("POST", "/api/v1/uploads",
               Reply::json(R"({"uploadId":"up-1","uploadUrl":")" + server_.url() +
                           R"(/storage/big.bin?X-Amz-Signature=sig123"})"));
    server_.on("PUT", "/storage/big.bin", Reply::text(""));
    server_.on("POST", "/api/v1/uploads/up-1/finalize", Reply::json(R"({"jobId":"job-9"})"));
  }

  testsupport::TempDir dir_;
  FakeServer server_;
};

// The form has exactly three parts in the order channel, file, tags; the file part keeps the file
// name as given and the tags text goes through unchanged.
TEST_F(UploadTest, OnPremisesMultipartForm) {
  server_.on("POST", "/webadmin/api/jobs/submit", Reply::json(R"({"data":[{"jobID":123}]})"));
  auto path = file("photo \xc3\xa4.jpg", "JPEGDATA");
  auto result = upload("/webadmin/api", path, R"({"relativePath":"sub"})");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->job_id, "123");
  EXPECT_EQ(result->file_name, "photo \xc3\xa4.jpg");
  EXPECT_EQ(result->file_size, 8u);

  auto seen = server_.requests("POST", "/webadmin/api/jobs/submit");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("X-Client-ID"), "cid");
  EXPECT_NE(seen[0].header("Content-Length"), "");
  ASSERT_EQ(seen[0].parts.size(), 3u);
  EXPECT_EQ(seen[0].parts[0].name, "channel");
  EXPECT_EQ(seen[0].parts[0].content_type, "text/plain");
  EXPECT_EQ(seen[0].parts[0].content, "Portrait");
  EXPECT_EQ(seen[0].parts[1].name, "file");
  EXPECT_EQ(seen[0].parts[1].content_type, "application/octet-stream");
  EXPECT_EQ(seen[0].parts[1].file_name, "photo \xc3\xa4.jpg");
  EXPECT_EQ(seen[0].parts[1].content, "JPEGDATA");
  EXPECT_EQ(seen[0].parts[2].name, "tags");
  EXPECT_EQ(seen[0].parts[2].content_type, "application/json");
  EXPECT_EQ(seen[0].parts[2].content, R"({"relativePath":"sub"})");
}

// Only a JSON integer that fits a signed 64-bit value is taken: a quoted number, a fraction,
// 9223372036854775808 (one past the largest) or a missing entry all give 0, while
// 9223372036854775807 comes through whole.
TEST_F(UploadTest, OnPremisesJobIdentifier) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data":[{"jobID":123}]})", "123"},
      {R"({"data":[{"jobID":-5}]})", "-5"},
      {R"({"data":[{"jobID":"123"}]})", "0"},
      {R"({"data":[{"jobID":1.5}]})", "0"},
      {R"({"data":[{"jobID":9223372036854775808}]})", "0"},
      {R"({"data":[{"jobID":9223372036854775807}]})", "9223372036854775807"},
      {R"({"data":[]})", "0"},
      {R"({"id":"x"})", "0"},
  };
  auto path = file("a.jpg", "x");
  for (const auto& [body, id] : cases) {
    // Registering the route again before each call gives that call its own answer.
    server_.on("POST", "/webadmin/api/jobs/submit", Reply::json(body));
    auto result = upload("/webadmin/api", path);
    ASSERT_TRUE(result.has_value()) << body;
    EXPECT_EQ(result->job_id, id) << body;
  }
}

// The hosted form reads id only as a string; a number or no id gives an empty job id rather than
// the 0 of the on-premises form.
TEST_F(UploadTest, HostedMultipartJobIdentifier) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"abc"})", "abc"}, {R"({"id":7})", ""}, {R"({})", ""}};
  auto path = file("a.jpg", "x");
  for (const auto& [body, id] : cases) {
    server_.on("POST", "/api/v1/process", Reply::json(body));
    auto result = upload("/api", path);
    ASSERT_TRUE(result.has_value()) << body;
    EXPECT_EQ(result->job_id, id) << body;
  }
}

// No tags and empty tags both leave the form at two parts; any other text, even one that is not
// JSON, is sent as the third part unchanged.
TEST_F(UploadTest, TagsPartOnlyForAGivenNonEmptyText) {
  server_.on("POST", "/api/v1/process", Reply::json(R"({"id":"a"})"));
  auto path = file("a.jpg", "x");
  ASSERT_TRUE(upload("/api", path, std::nullopt).has_value());
  ASSERT_TRUE(upload("/api", path, "").has_value());
  ASSERT_TRUE(upload("/api", path, "not json").has_value());
  auto seen = server_.requests("POST", "/api/v1/process");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].parts.size(), 2u);
  EXPECT_EQ(seen[1].parts.size(), 2u);
  ASSERT_EQ(seen[2].parts.size(), 3u);
  EXPECT_EQ(seen[2].parts[2].content, "not json");
}

// The file is statted before any request, so a missing file ends the upload with the system error
// text and the server sees nothing.
TEST_F(UploadTest, MissingFileIsAStatFailure) {
  auto result = upload("/api", dir_.path() / "gone.jpg");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "Failed to stat file: No such file or directory (os error 2)");
  EXPECT_TRUE(server_.requests().empty());
}

// Error mapping for the form POST: a 402 takes its message from the error field, a 429 reads
// Retry-After as seconds, a 401 is unauthorized, and any other status becomes Other with the
// reason phrase and body.
TEST_F(UploadTest, StatusesOfTheMultipartPost) {
  auto path = file("a.jpg", "x");
  const std::pair<Reply, ApiError> cases[] = {
      {Reply::json(R"({"error":"No credits left"})", 402),
       ApiError::insufficient_credits("No credits left")},
      {Reply::text("boom", 500),
       ApiError::other("Request failed (500 Internal Server Error): boom")},
      {Reply::status_only(429).with_header("Retry-After", "12"), ApiError::rate_limited(12)},
      {Reply::status_only(401), ApiError::unauthorized()},
  };
  for (const auto& [reply, error] : cases) {
    server_.on("POST", "/webadmin/api/jobs/submit", reply);
    auto result = upload("/webadmin/api", path);
    ASSERT_FALSE(result.has_value()) << reply.status;
    EXPECT_EQ(result.error(), error) << result.error().display();
  }
}

// An answer that does not parse as JSON is an Other error whose message starts with the decode
// failure.
TEST_F(UploadTest, ResponseThatIsNotJson) {
  server_.on("POST", "/webadmin/api/jobs/submit", Reply::text("<html>"));
  auto result = upload("/webadmin/api", file("a.jpg", "x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ApiError::Kind::Other);
  EXPECT_TRUE(result.error().message.starts_with("error decoding response body"))
      << result.error().message;
}

TEST_F(UploadTest, RefusedConnection) {
  // Nothing accepts on this port, so the connection fails before any HTTP status exists and the
  // message carries the Upload failed prefix.
  testsupport::RefusingPort dead;
  auto result = upload("/webadmin/api", file("a.jpg", "x"), std::nullopt, dead.url());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("Upload failed: ")) << result.error().message;
}

// One byte below the boundary stays on the form POST; exactly at it the three-step upload takes
// over.
TEST_F(UploadTest, HostedBoundaryAt100MiB) {
  server_.on("POST", "/api/v1/process", Reply::json(R"({"id":"small"})"));
  serve_large_upload();

  auto below = upload("/api", sparse_file("below.bin", kBoundary - 1));
  ASSERT_TRUE(below.has_value()) << below.error().display();
  EXPECT_EQ(below->job_id, "small");
  auto posted = server_.requests("POST", "/api/v1/process");
  ASSERT_EQ(posted.size(), 1u);
  // Part 1 is the file part; its recorded size shows the sparse file was sent whole.
  EXPECT_EQ(posted[0].parts.at(1).size, kBoundary - 1);
  EXPECT_TRUE(server_.requests("POST", "/api/v1/uploads").empty());

  auto at = upload("/api", sparse_file("big.bin", kBoundary));
  ASSERT_TRUE(at.has_value()) << at.error().display();
  EXPECT_EQ(at->job_id, "job-9");
  EXPECT_EQ(at->file_size, kBoundary);
  // Still one: the large file never touched the form route.
  EXPECT_EQ(server_.requests("POST", "/api/v1/process").size(), 1u);

  auto init = server_.requests("POST", "/api/v1/uploads");
  ASSERT_EQ(init.size(), 1u);
  // The init body is compact JSON with keys channel, fileSize, filename in that order; 104857600
  // is 100 * 1048576.
  EXPECT_EQ(init[0].body, R"({"channel":"Portrait","fileSize":104857600,"filename":"big.bin"})");
  EXPECT_EQ(init[0].header("Content-Type"), "application/json");
  EXPECT_EQ(init[0].header("Authorization"), "Bearer tok");

  auto put = server_.requests("PUT", "/storage/big.bin");
  ASSERT_EQ(put.size(), 1u);
  // The signed query string from uploadUrl reaches storage unchanged.
  EXPECT_EQ(put[0].query, "X-Amz-Signature=sig123");
  EXPECT_EQ(put[0].body_size, kBoundary);
  EXPECT_EQ(put[0].header("Content-Length"), "104857600");
  EXPECT_EQ(put[0].header("Content-Type"), "application/octet-stream");
  // The API token and client id are kept off the request to the storage address.
  EXPECT_FALSE(put[0].has_header("Authorization"));
  EXPECT_FALSE(put[0].has_header("X-Client-ID"));

  auto finalize = server_.requests("POST", "/api/v1/uploads/up-1/finalize");
  ASSERT_EQ(finalize.size(), 1u);
  // Finalize has an empty body but still carries the client id.
  EXPECT_EQ(finalize[0].body_size, 0u);
  EXPECT_EQ(finalize[0].header("X-Client-ID"), "cid");
}

// The on-premises flavour has no three-step route: even one byte over the boundary goes by the
// form.
TEST_F(UploadTest, OnPremisesSendsLargeFilesByMultipart) {
  server_.on("POST", "/webadmin/api/jobs/submit", Reply::json(R"({"data":[{"jobID":1}]})"));
  auto result = upload("/webadmin/api", sparse_file("big.bin", kBoundary + 1));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(server_.requests("POST", "/webadmin/api/jobs/submit").at(0).parts.at(1).size,
            kBoundary + 1);
}

// Tags are parsed and embedded in the init body as a JSON object; text that does not parse is left
// out while the upload still succeeds.
TEST_F(UploadTest, LargeUploadTagsAreInsertedAsJson) {
  serve_large_upload();
  auto path = sparse_file("big.bin", kBoundary);
  ASSERT_TRUE(upload("/api", path, R"({"relativePath":"a/b"})").has_value());
  ASSERT_TRUE(upload("/api", path, "not json").has_value());
  auto init = server_.requests("POST", "/api/v1/uploads");
  ASSERT_EQ(init.size(), 2u);
  EXPECT_EQ(
      init[0].body,
      R"({"channel":"Portrait","fileSize":104857600,"filename":"big.bin","tags":{"relativePath":"a/b"}})");
  EXPECT_EQ(init[1].body, R"({"channel":"Portrait","fileSize":104857600,"filename":"big.bin"})");
}

TEST_F(UploadTest, LargeUploadFailures) {
  auto path = sparse_file("big.bin", kBoundary);
  std::string put_url = server_.url() + "/storage/big.bin?X-Amz-Signature=sig123";
  std::string good_init = R"({"uploadId":"up-1","uploadUrl":")" + put_url + R"("})";
  // Steps that a case never reaches keep a default Reply.
  struct Case {
    Reply init, put, finalize;
    std::string expected;
  };
  // Init answers missing uploadId or uploadUrl, or with a non-string uploadId, fail before the
  // PUT; 401 and 402 map as for any API call; a failed PUT reports its status and body, and even
  // its 429 is not turned into a rate limit, unlike the 429 from finalize; a jobId that is empty
  // or not a string counts as missing.
  const Case cases[] = {
      {Reply::json("{}"), {}, {}, "Upload init: missing uploadId in response"},
      {Reply::json(R"({"uploadId":"up-1"})"), {}, {}, "Upload init: missing uploadUrl in response"},
      {Reply::json(R"({"uploadId":1,"uploadUrl":"x"})"),
       {},
       {},
       "Upload init: missing uploadId in response"},
      {Reply::status_only(401), {}, {}, "Unauthorized (401)"},
      {Reply::json(R"({"error":"empty"})", 402), {}, {}, "Out of credits: empty"},
      {Reply::json(good_init),
       Reply::text("denied", 403),
       {},
       "S3 PUT failed (403 Forbidden): denied"},
      {Reply::json(good_init),
       Reply::text("slow down", 429).with_header("Retry-After", "3"),
       {},
       "S3 PUT failed (429 Too Many Requests): slow down"},
      {Reply::json(good_init), Reply::text(""), Reply::json(R"({"jobId":""})"),
       "Upload finalize: missing jobId in response"},
      {Reply::json(good_init), Reply::text(""), Reply::json(R"({"jobId":5})"),
       "Upload finalize: missing jobId in response"},
      {Reply::json(good_init), Reply::text(""),
       Reply::status_only(429).with_header("Retry-After", "4"), "Rate limited (retry after 4s)"},
  };
  for (const auto& c : cases) {
    server_.on("POST", "/api/v1/uploads", c.init);
    server_.on("PUT", "/storage/big.bin", c.put);
    server_.on("POST", "/api/v1/uploads/up-1/finalize", c.finalize);
    auto result = upload("/api", path);
    ASSERT_FALSE(result.has_value()) << c.expected;
    EXPECT_EQ(result.error().display(), c.expected);
  }
  // An init answer that is not JSON gets its own parse-failure prefix.
  server_.on("POST", "/api/v1/uploads", Reply::text("nope"));
  auto not_json = upload("/api", path);
  ASSERT_FALSE(not_json.has_value());
  EXPECT_TRUE(not_json.error().message.starts_with("Upload init response parse failed: "));

  server_.on("POST", "/api/v1/uploads", Reply::json(good_init));
  server_.on("PUT", "/storage/big.bin", Reply::text(""));
  // The same for finalize, after a successful init and PUT.
  server_.on("POST", "/api/v1/uploads/up-1/finalize", Reply::text("nope"));
  auto finalize_not_json = upload("/api", path);
  ASSERT_FALSE(finalize_not_json.has_value());
  EXPECT_TRUE(
      finalize_not_json.error().message.starts_with("Upload finalize response parse failed: "));
}

// The PUT goes to a port that refuses, so the transport error is reported with the S3 upload
// failed prefix; the signature value in the address must not appear in that text.
TEST_F(UploadTest, PutFailureTextHidesTheSignature) {
  auto path = sparse_file("big.bin", kBoundary);
  testsupport::RefusingPort refusing;
  std::string dead = refusing.url() + "/bucket/big.bin?X-Amz-Signature=topsecret";
  server_.on("POST", "/api/v1/uploads",
             Reply::json(R"({"uploadId":"up-1","uploadUrl":")" + dead + R"("})"));
  auto result = upload("/api", path);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("S3 upload failed: ")) << result.error().message;
  EXPECT_EQ(result.error().message.find("topsecret"), std::string::npos) << result.error().message;
}

// The file is removed while init is answered: its size was taken before init, but it is opened
// only for the PUT, which therefore is never sent.
TEST_F(UploadTest, FileGoneAfterInitIsAnOpenFailure) {
  auto path = sparse_file("big.bin", kBoundary);
  std::string url = server_.url();
  server_.on("POST", "/api/v1/uploads", [path, url](const testsupport::RecordedRequest&) {
    std::filesystem::remove(path);
    return Reply::json(R"({"uploadId":"up-1","uploadUrl":")" + url + R"(/storage/big.bin"})");
  });
  auto result = upload("/api", path);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "Failed to open file: No such file or directory (os error 2)");
  EXPECT_TRUE(server_.requests("PUT", "/storage/big.bin").empty());
}

}  // namespace
