/*
 * Fills a Transfer from curl's callbacks as its request runs, frees its handles, and says why it
 * ended early. on_header keeps the status and headers of the final answer: each new status line
 * clears what came before, so interim 1xx answers drop out. It can also stop a failure whose body
 * is not read once that failure's headers end. on_body stores the body, or hands it to the sink,
 * within its limit, and on_progress watches for a stall. Returning 0 from a data callback, or 1
 * from the progress one, makes curl abort; the flag set just before lets problem() and body_ended
 * tell a deliberate end from a failure.
 */
#include "api_client/http_transfer.hpp"

#include <cstdlib>
#include <string_view>

#include "api_client/answer_limits.hpp"

namespace api_client {

namespace {

// Leading blanks and tabs go, and trailing CR and LF too: "  text/plain\r" becomes "text/plain".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

// A failure whose body the call does not quote: its status says all, the body is not read.
bool body_unread(const Transfer& t) {
  // A 2xx body is always read.
  if (is_success_status(t.last_status)) return false;
  switch (t.failure_body) {
    case FailureBody::Unread:
      return true;
    case FailureBody::QuotedButRefusals:
      // Under this policy only 401 and 429 skip the body; other failures are quoted.
      return t.last_status == 401 || t.last_status == 429;
    case FailureBody::Quoted:
      break;
  }
  return false;
}

}  // namespace

// prepare can fail halfway, so each handle may still be null.
Transfer::~Transfer() {
  if (mime) curl_mime_free(mime);
  if (header_list) curl_slist_free_all(header_list);
  if (easy) curl_easy_cleanup(easy);
}

std::string Transfer::problem() const {
  // The order of these checks decides which cause is reported when more than one flag is set.
  if (stalled) {
    return "no data moved for " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(stall_limit).count()) +
           " ms";
  }
  if (over_limit) return too_large_text(answer_limit);
  if (headers_over_limit) return headers_too_large_text(headers_limit);
  if (response.body_refused) return "the body could not be stored";
  for (const auto& s : sources) {
    if (!s->problem.empty()) return s->problem;
  }
  return {};
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // The count covers every header line of the transfer, interim answers and line ends included, so
  // a long run of 1xx answers can pass the limit too.
  t->header_bytes += line.size();
  if (t->header_bytes > t->headers_limit) {
    t->headers_over_limit = true;
    return 0;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (1xx) is forgotten with its headers.
    t->response.headers.clear();
    t->headers_complete = false;
    auto space = line.find(' ');
    // "HTTP/1.1 503 Service Unavailable" gives atol("503 Service Unavailable"), which is 503; a
    // line with no blank gives 0.
    t->last_status =
        space == line.npos ? 0 : std::atol(std::string(line.substr(space + 1)).c_str());
  } else if (line.empty()) {
    // The blank line after a 1xx block leaves headers_complete false.
    if (t->last_status >= 200) {
      t->headers_complete = true;
      // Stopping here means no body byte is read; body_ended marks the abort as intended.
      if (body_unread(*t)) {
        t->body_ended = true;
        return 0;
      }
    }
  } else if (auto colon = line.find(':'); colon != line.npos) {
    // A line without a colon is dropped; only the value is trimmed.
    t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * count);
  bool success = is_success_status(t->last_status);
  if (success && t->sink) {
    // sunk only grows by pieces that fit, so it never passes answer_limit and the subtraction
    // cannot wrap. With a limit of 100, sunk at 90 and a piece of 20, the read fails.
    if (piece.size() > t->answer_limit - t->sunk) {
      t->over_limit = true;
      return 0;
    }
    t->sunk += piece.size();
    if (t->sink->take(piece)) return piece.size();
    t->response.body_refused = true;
    return 0;
  }
  std::string& body = t->response.body;
  // A failure body always lands in response.body under error_limit, even when there is a sink.
  std::size_t limit = success ? t->answer_limit : t->error_limit;
  if (piece.size() > limit - body.size()) {
    if (success) {
      t->over_limit = true;
    } else {
      // A failure's text quotes what fits; the rest is not waited for.
      body.append(piece.substr(0, limit - body.size()));
      t->body_ended = true;
    }
    return 0;
  }
  body.append(piece);
  return piece.size();
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  // Any change in the combined totals counts as progress.
  if (down + up != t->moved) {
    t->moved = down + up;
    t->last_progress = now;
  } else if (now - t->last_progress >= t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace api_client
