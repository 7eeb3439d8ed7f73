#pragma once
// A streamed file as curl reads it for a request body: its read position, curl's read and seek
// callbacks, and why reading stopped early.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "api_client/file_stream.hpp"

namespace api_client {

struct FileSource {
  FileBody body;
  std::uint64_t position = 0;
  std::string problem;  // why reading stopped early
};

// CURLOPT_READFUNCTION (and curl_mime_data_cb) of a FileSource: ends the transfer when the file
// cannot be read or ends before its declared size.
size_t read_file_source(char* buffer, size_t size, size_t count, void* user);
// CURLOPT_SEEKFUNCTION of a FileSource: curl rewinds a body it must send again.
int seek_file_source(void* user, curl_off_t offset, int origin);

}  // namespace api_client
