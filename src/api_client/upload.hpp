#pragma once
// Handing one file to the server: one multipart POST, or for files of 100 MiB and more on a
// hosted server the three-step upload through a pre-signed storage address.

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "api_client/api_error.hpp"
#include "api_client/http_client.hpp"
#include "api_client/session.hpp"
#include "util/runtime.hpp"

namespace api_client {

// Files of this size and more go by the three-step upload on a hosted server.
inline constexpr std::uint64_t kLargeUploadThreshold = 104'857'600;

struct UploadResult {
  std::string job_id;
  std::string file_name;  // the name sent: the path's last component, invalid UTF-8 replaced
  std::uint64_t file_size = 0;
};

// Uploads `path` for processing through `channel`; `tags` is sent when given and not empty.
// Metadata and opening the file happen on the runtime's blocking pool.
asio::awaitable<std::expected<UploadResult, ApiError>> upload_file(util::Runtime& runtime,
                                                                   Session session,
                                                                   std::string channel,
                                                                   std::filesystem::path path,
                                                                   std::optional<std::string> tags);

// Opens the file as a body that is read while it is sent; "Failed to open file: {}".
asio::awaitable<std::expected<std::shared_ptr<FileStream>, ApiError>> open_file_as_stream(
    util::Runtime& runtime, std::filesystem::path path);

}  // namespace api_client
