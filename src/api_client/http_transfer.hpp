#pragma once
// One request in the transfer driver: its curl handles, the bodies they point into, the response as
// it arrives, the stall watch, and the curl callbacks that fill it.

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api_client/file_source.hpp"
#include "api_client/http_client.hpp"

namespace api_client {

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  std::string url;
  std::string text_body;
  std::vector<std::unique_ptr<FileSource>> sources;
  Response response;
  long last_status = 0;
  bool headers_complete = false;
  char error[CURL_ERROR_SIZE] = {};
  std::move_only_function<void(SendResult)> done;
  // Stall watch: the time of the last byte that moved either way.
  std::chrono::steady_clock::duration stall_limit{};
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  curl_off_t moved = 0;
  bool stalled = false;
  // Answer limits, taken from the request when it is prepared.
  std::size_t answer_limit = 0;
  std::size_t error_limit = 0;
  std::size_t headers_limit = 0;
  std::size_t header_bytes = 0;
  std::size_t sunk = 0;  // bytes given to the sink
  FailureBody failure_body = FailureBody::Unread;
  std::shared_ptr<BodySink> sink;
  // Ended on purpose once the answer was complete enough: a failure status's body cut at its
  // limit, or a refusal (401, 429) whose body is not read. The answer stands.
  bool body_ended = false;
  bool over_limit = false;          // a 2xx body past its limit: a failed read
  bool headers_over_limit = false;  // no answer: a failed send

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Why the transfer ended early, when it was not curl's own doing: a stall, a file that could not
  // be read, an answer past its limit or a sink that refused the body. Empty otherwise.
  std::string problem() const;
};

// CURLOPT_HEADERFUNCTION: the status line and headers of the final answer.
size_t on_header(char* data, size_t size, size_t count, void* user);
// CURLOPT_WRITEFUNCTION: the body, within its limit or into the sink.
size_t on_body(char* data, size_t size, size_t count, void* user);
// CURLOPT_XFERINFOFUNCTION: ends a transfer on which no byte moved for its stall limit.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);

}  // namespace api_client
