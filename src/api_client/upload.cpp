/*
 * Uploads one file for processing by either of two server protocols. upload_file reads the size
 * with stat on the blocking pool, then goes to upload_large when the API base is a hosted one and
 * the size reaches kLargeUploadThreshold, and to upload_multipart otherwise. upload_multipart
 * sends channel, file and optional tags in one form and reads the job id from one of two answer
 * shapes; upload_large asks for an upload id and a storage address, PUTs the file there, then
 * finalizes by id. Each path opens the file through open_file_as_stream and fills the UploadResult
 * begun by upload_file.
 */
#include "api_client/upload.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "api_client/api_request.hpp"
#include "api_client/checked_request.hpp"
#include "api_client/http_status.hpp"
#include "util/os_error_text.hpp"
#include "util/utf8.hpp"

namespace api_client {

namespace {

using UploadAnswer = std::expected<UploadResult, ApiError>;

// error is 0 when size is valid, otherwise the errno from stat.
struct FileSize {
  std::uint64_t size = 0;
  int error = 0;
};

asio::awaitable<UploadAnswer> upload_multipart(util::Runtime& runtime, Session session,
                                               std::string channel, std::filesystem::path path,
                                               std::optional<std::string> tags,
                                               UploadResult result) {
  auto stream = co_await open_file_as_stream(runtime, path);
  if (!stream) co_return std::unexpected(std::move(stream.error()));

  // is_cloud picks both the endpoint and the shape of the answer read below.
  bool cloud = is_cloud(session.api_base);
  Form form;
  form.parts.push_back({"channel", "text/plain", std::nullopt, std::move(channel)});
  form.parts.push_back({"file", "application/octet-stream", result.file_name,
                        FileBody{std::move(*stream), result.file_size}});
  // An empty tags string is left out of the form, as a missing one is.
  if (tags && !tags->empty()) {
    form.parts.push_back({"tags", "application/json", std::nullopt, std::move(*tags)});
  }
  auto accepted = co_await send_checked(
      *session.transfers,
      authenticated_request("POST", session, cloud ? "/v1/process" : "/jobs/submit",
                            std::move(form)),
      {.send_failed = "Upload failed: "});
  if (!accepted) co_return std::unexpected(std::move(accepted.error()));
  auto body = json_body(*accepted);
  if (!body) co_return std::unexpected(std::move(body.error()));

  if (cloud) {
    // On a hosted server only a string "id" is taken; otherwise job_id stays empty and the upload
    // still succeeds.
    auto id = body->is_object() ? body->find("id") : body->end();
    if (body->is_object() && id != body->end() && id->is_string()) {
      result.job_id = id->get<std::string>();
    }
  } else {
    // "0" remains when the answer has no usable data[0].jobID.
    result.job_id = "0";
    if (body->is_object()) {
      auto data = body->find("data");
      if (data != body->end() && data->is_array() && !data->empty() && (*data)[0].is_object()) {
        const auto& first = (*data)[0];
        auto job = first.find("jobID");
        // nlohmann keeps integers above the signed range as unsigned: those are no job number.
        if (job != first.end() && job->is_number_integer() && !job->is_number_unsigned()) {
          result.job_id = std::to_string(job->get<std::int64_t>());
        } else if (job != first.end() && job->is_number_unsigned() &&
                   job->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
          // For example a jobID of 42 held as unsigned gives "42", while 18446744073709551615
          // exceeds INT64_MAX and leaves "0".
          result.job_id = std::to_string(job->get<std::uint64_t>());
        }
      }
    }
  }
  co_return result;
}

asio::awaitable<UploadAnswer> upload_large(util::Runtime& runtime, Session session,
                                           std::string channel, std::filesystem::path path,
                                           std::optional<std::string> tags, UploadResult result) {
  nlohmann::json init = {{"channel", std::move(channel)},
                         {"filename", result.file_name},
                         {"fileSize", result.file_size}};
  if (tags && !tags->empty()) {
    // Parsing does not throw: tags that are not valid JSON are left out of the init request,
    // whereas the multipart path sends them as text.
    auto parsed = nlohmann::json::parse(*tags, nullptr, false);
    if (!parsed.is_discarded()) init["tags"] = std::move(parsed);
  }
  auto accepted =
      co_await send_checked(*session.transfers,
                            json_post(api_url(session.server_url, session.api_base, "/v1/uploads"),
                                      init, auth_headers(session.access_token, session.client_id)),
                            {.send_failed = "Upload init failed: "});
  if (!accepted) co_return std::unexpected(std::move(accepted.error()));
  auto body = json_body(*accepted, "Upload init response parse failed: ");
  if (!body) co_return std::unexpected(std::move(body.error()));
  // Nothing for a body that is not an object, a missing key or a value that is not a string.
  auto text_at = [](const nlohmann::json& j, const char* key) -> std::optional<std::string> {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto upload_id = text_at(*body, "uploadId");
  if (!upload_id)
    co_return std::unexpected(ApiError::other("Upload init: missing uploadId in response"));
  auto upload_url = text_at(*body, "uploadUrl");
  if (!upload_url) {
    co_return std::unexpected(ApiError::other("Upload init: missing uploadUrl in response"));
  }

  // The file is opened only after init has succeeded.
  auto stream = co_await open_file_as_stream(runtime, path);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  // No authentication headers are added to this request; only the storage address it goes to is
  // given.
  Request put{"PUT",
              *upload_url,
              {{"Content-Type", "application/octet-stream"}},
              FileBody{std::move(*stream), result.file_size}};
  // The storage address's 401 and 429 are statuses like any other.
  put.failure_body = FailureBody::Quoted;
  auto stored = co_await session.transfers->send(std::move(put));
  // A transfer failure and a non-success status are reported with different texts; the status one
  // quotes the body.
  if (!stored) {
    co_return std::unexpected(ApiError::other(failure_text("S3 upload failed: ", stored.error())));
  }
  if (!is_success(*stored)) {
    co_return std::unexpected(ApiError::other("S3 PUT failed (" + status_text(stored->status) +
                                              "): " + body_text(*stored)));
  }

  auto finished = co_await send_checked(
      *session.transfers,
      authenticated_request("POST", session, "/v1/uploads/" + *upload_id + "/finalize"),
      {.send_failed = "Upload finalize failed: "});
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  auto answer = json_body(*finished, "Upload finalize response parse failed: ");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto job_id = text_at(*answer, "jobId");
  // Here an empty jobId counts as missing, unlike the hosted multipart answer.
  if (!job_id || job_id->empty()) {
    co_return std::unexpected(ApiError::other("Upload finalize: missing jobId in response"));
  }
  result.job_id = std::move(*job_id);
  co_return result;
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<FileStream>, ApiError>> open_file_as_stream(
    util::Runtime& runtime, std::filesystem::path path) {
  // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
  auto open_file = [path] { return FileStream::open(path); };
  auto opened = co_await util::run_blocking(runtime, open_file);
  if (!opened) co_return std::unexpected(ApiError::other("Failed to open file: " + opened.error()));
  co_return std::move(*opened);
}

asio::awaitable<std::expected<UploadResult, ApiError>> upload_file(
    util::Runtime& runtime, Session session, std::string channel, std::filesystem::path path,
    std::optional<std::string> tags) {
  UploadResult result;
  // Invalid UTF-8 in the last path component is replaced, so the name sent is always valid text.
  result.file_name = util::lossy_utf8(path.filename().string());

  auto read_size = [path] {
    struct stat info {};
    // errno is read inside the same lambda on the blocking thread, straight after stat, before
    // another call can change it.
    if (::stat(path.c_str(), &info) != 0) return FileSize{0, errno};
    return FileSize{static_cast<std::uint64_t>(info.st_size), 0};
  };
  FileSize metadata = co_await util::run_blocking(runtime, read_size);
  if (metadata.error != 0) {
    co_return std::unexpected(
        ApiError::other("Failed to stat file: " + util::os_error_text(metadata.error)));
  }
  result.file_size = metadata.size;

  // For example a file of exactly 104857600 bytes goes the three-step way and one byte less goes
  // multipart; a server that is not hosted always gets multipart.
  if (is_cloud(session.api_base) && result.file_size >= kLargeUploadThreshold) {
    co_return co_await upload_large(runtime, std::move(session), std::move(channel),
                                    std::move(path), std::move(tags), std::move(result));
  }
  co_return co_await upload_multipart(runtime, std::move(session), std::move(channel),
                                      std::move(path), std::move(tags), std::move(result));
}

}  // namespace api_client
