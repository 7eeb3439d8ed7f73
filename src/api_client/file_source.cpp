/*
 * curl's read and seek callbacks over a FileSource: each read asks the stream at the current
 * position and never past the declared size, and a seek only moves that position.
 */
#include "api_client/file_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "util/os_error_text.hpp"

namespace api_client {

size_t read_file_source(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<FileSource*>(user);
  // A position past the size, left by a seek, gives 0 bytes left, so the read ends the body.
  std::uint64_t left = source->body.size - std::min(source->position, source->body.size);
  size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  long got = source->body.stream->read_at(source->position, buffer, want);
  if (got < 0) {
    source->problem = "error reading the file: " + util::os_error_text(errno);
    return CURL_READFUNC_ABORT;
  }
  // A zero-byte read before the declared size counts as a failure, so a file that shrank cannot
  // send a short body.
  if (got == 0) {
    source->problem = "the file ended before its declared size";
    return CURL_READFUNC_ABORT;
  }
  source->position += static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

int seek_file_source(void* user, curl_off_t offset, int origin) {
  auto* source = static_cast<FileSource*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  source->position = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace api_client
