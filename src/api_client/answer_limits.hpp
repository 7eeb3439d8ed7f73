#pragma once
// How much of a server's answer a call reads. Every body is read within a limit that fits its
// kind, so that no server can make the program hold more than that, whatever it sends. The
// program uses the values as they stand; tests and benchmarks lower them before they start any
// work.

#include <cstddef>
#include <string>

namespace api_client {

struct AnswerLimits {
  // The on-premises job list and the channel list: they grow with the queue and the server.
  std::size_t list = std::size_t{64} << 20;
  std::size_t record = std::size_t{1} << 20;       // every other JSON or text answer
  std::size_t error_body = std::size_t{64} << 10;  // a failure status's body, quoted up to here
  std::size_t headers = std::size_t{256} << 10;    // the status line and headers of one answer
  // A job's result, streamed to disk: far past any real image, it only ends a server that never
  // stops sending before it fills the disk.
  std::size_t result = std::size_t{16} << 30;
};

// The one answer limits settings object of the process.
AnswerLimits& answer_limits();

// The limit a 2xx body of a request is read within.
enum class AnswerKind { Record, List, Result };
std::size_t answer_limit(AnswerKind kind);

// Which failure statuses' bodies a call reads (Request::failure_body).
enum class FailureBody { Unread, QuotedButRefusals, Quoted };

// Why a transfer was ended: "the answer is larger than its limit of {} bytes".
std::string too_large_text(std::size_t limit);
std::string headers_too_large_text(std::size_t limit);

}  // namespace api_client
