#include "api_client/http_transfer.hpp"

#include <cstdlib>
#include <string_view>

namespace api_client {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

Transfer::~Transfer() {
  if (mime) curl_mime_free(mime);
  if (header_list) curl_slist_free_all(header_list);
  if (easy) curl_easy_cleanup(easy);
}

std::string Transfer::problem() const {
  if (stalled) {
    return "no data moved for " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(stall_limit).count()) +
           " ms";
  }
  for (const auto& s : sources) {
    if (!s->problem.empty()) return s->problem;
  }
  return {};
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (1xx) is forgotten with its headers.
    t->response.headers.clear();
    t->headers_complete = false;
    auto space = line.find(' ');
    t->last_status =
        space == line.npos ? 0 : std::atol(std::string(line.substr(space + 1)).c_str());
  } else if (line.empty()) {
    if (t->last_status >= 200) t->headers_complete = true;
  } else if (auto colon = line.find(':'); colon != line.npos) {
    t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->response.body.append(data, size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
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
