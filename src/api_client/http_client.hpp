#pragma once
// What the HTTP client sends and answers. Every server call goes through the core's transfer
// driver (transfer_driver.hpp): one libcurl multi handle driven by one thread of its own, so any
// number of requests in flight costs no thread each.
// Cookies are shared by every request; TLS peers and host names are verified; redirects are
// answered as they come; every request has a connect and a stall time-out (util::timing()), and
// every answer is read within a limit (answer_limits.hpp).
// Failure texts never hold the query of a request's address (address_redaction.hpp).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_client/answer_limits.hpp"
#include "api_client/body_sink.hpp"
#include "api_client/file_stream.hpp"

namespace api_client {

using Header = std::pair<std::string, std::string>;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string content_type;
  std::optional<std::string> file_name;
  std::variant<std::string, FileBody> data;
};

struct Form {
  std::vector<FormPart> parts;
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT or DELETE
  std::string url;
  std::vector<Header> headers;  // sent in this order after the client's own
  // No body; a text body (its content type is the caller's header); a form; a streamed file.
  using Body = std::variant<std::monostate, std::string, Form, FileBody>;
  Body body;
  // The limit of a 2xx body (answer_limits.hpp).
  AnswerKind answer = AnswerKind::Record;
  // Which failure statuses' bodies the call quotes, each read up to the error body limit: none
  // (the call names only the status), all but 401 and 429 (whose status says all), or all (the
  // storage address's PUT, the pairing exchange). The others are not read.
  FailureBody failure_body = FailureBody::Unread;
  // Takes a 2xx body as it arrives, in place of Response::body: a body far larger than any held
  // in memory (its `answer` is then Result).
  std::shared_ptr<BodySink> sink = nullptr;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // in the order received
  std::string body;
  // Set when the status and headers arrived but the body could not be read completely, or was
  // larger than its limit.
  std::optional<std::string> body_error;
  // The request's sink refused a piece of the body: the answer came, but was not kept whole.
  bool body_refused = false;

  // The first value of a header; names compare without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpFailure {
  std::string text;
  // The client itself could not be built: the call is abandoned with `text` alone.
  bool client_unavailable = false;
};

using SendResult = std::expected<Response, HttpFailure>;

// A failure text inside a call's own message: "<prefix><text>", or the text alone when the
// client could not be built.
std::string failure_text(std::string_view prefix, const HttpFailure& failure);

// Trust: an extra CA bundle beside the system store. Only tests set it.
void set_extra_ca_file(std::string path);

}  // namespace api_client
