/*
 * Runs each HTTPS GET on one curl easy handle that a private multi handle drives. A Transfer
 * record is shared by the two callbacks: on_write refuses bodies that are not 200, caps the size
 * and passes each chunk on, and on_progress aborts a stalled connection. http_stream sets up the
 * handle and runs perform, then turns the recorded causes into error texts before it looks at
 * curl's code. http_get collects the chunks into one string.
 */
#include "app/updates/update_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>

#include "api_client/address_redaction.hpp"
#include "api_client/curl_global.hpp"
#include "api_client/transport_setup.hpp"
#include "util/timing.hpp"

namespace app::updates {
namespace {

using Clock = std::chrono::steady_clock;

// Reached by both callbacks through their user pointer and kept on http_stream's stack for the
// whole transfer. Its flags record why on_write stopped curl, because curl itself reports only a
// write error.
struct Transfer {
  CURL* curl = nullptr;
  const HttpChunkFn* on_chunk = nullptr;
  std::size_t max_body = 0;
  std::size_t received = 0;
  long refused_status = 0;  // the status of a response that was not 200
  bool too_large = false;
  std::optional<std::string> chunk_error;  // what on_chunk ended the transfer with
  Clock::time_point last_data = Clock::now();
  Clock::duration stall{};
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_data = Clock::now();
  long status = 0;
  // The status is checked on every chunk, so the body of an error page never reaches on_chunk.
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t.refused_status = status;
    return CURL_WRITEFUNC_ERROR;
  }
  // The check comes before the addition: with max_body 1000 and 900 bytes received, a 200-byte
  // chunk is refused, although the first 900 bytes were already handed on.
  if (t.received + length > t.max_body) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += length;
  curl_off_t announced = -1;
  // curl gives -1 when no length was announced, which becomes an empty total.
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> total;
  if (announced >= 0) total = static_cast<std::uint64_t>(announced);
  if (auto taken = (*t.on_chunk)(std::string_view(data, length), total); !taken) {
    t.chunk_error = std::move(taken.error());
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// curl calls this at least about once a second, also while nothing arrives. The connection and
// TLS handshake are bounded by the connect time-out; the stall clock starts once they are done.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  curl_off_t connected = 0;
  // This stays 0 until the handshake completes, so the stall window is measured from the
  // connection and not from the start of the request.
  curl_easy_getinfo(t.curl, CURLINFO_APPCONNECT_TIME_T, &connected);
  if (connected == 0) {
    t.last_data = Clock::now();
    return 0;
  }
  // A non-zero answer makes curl end with CURLE_ABORTED_BY_CALLBACK, which http_stream reports as
  // the stall.
  return Clock::now() - t.last_data > t.stall ? 1 : 0;
}

// Runs the transfer like curl_easy_perform, but wakes at least every 100 ms to ask whether the
// program quits, so a transfer that waits on a silent server ends at once with the quit.
CURLcode perform(CURL* easy, const std::function<bool()>& quitting, bool& ended_by_quit) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    // The check comes before every step, so a quit that is already set ends the transfer before
    // any data moves.
    if (quitting && quitting()) {
      ended_by_quit = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // The completion message carries the easy handle's own result; a failed multi call is mapped
      // to CURLE_FAILED_INIT instead.
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

}  // namespace

std::string quitting_error(std::string_view url) {
  return fmt::format("{}: ended because the program quits", api_client::address_without_query(url));
}

std::expected<void, std::string> http_stream(const std::string& url, const HttpOptions& options,
                                             std::size_t max_body, const HttpChunkFn& on_chunk) {
  (void)api_client::init_curl_once();  // a failed set-up fails the handle below
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start an HTTP request"));
  const auto& timing = util::timing();
  Transfer t;
  t.curl = curl.get();
  t.on_chunk = &on_chunk;
  t.max_body = max_body;
  t.stall = timing.update_stall_timeout;
  // On failure curl fills this with a detailed message, which is used in preference to the generic
  // text for the code.
  char error[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  api_client::set_up_transport(h, {.protocols = "https",
                                   .ca_file = options.ca_file,
                                   .connect_timeout = timing.update_connect_timeout,
                                   .on_progress = on_progress,
                                   .progress_data = &t});
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  bool ended_by_quit = false;
  const CURLcode rc = perform(h, options.quitting, ended_by_quit);
  // A quit outranks every other outcome, because the loop cut the transfer off, not curl.
  if (ended_by_quit) return std::unexpected(quitting_error(url));
  const std::string where = api_client::address_without_query(url);
  // These causes are tested before rc because each of them comes out of curl as a write error.
  if (t.refused_status != 0) {
    return std::unexpected(fmt::format("{} answered HTTP {}", where, t.refused_status));
  }
  if (t.chunk_error) return std::unexpected(std::move(*t.chunk_error));
  if (t.too_large) return std::unexpected(fmt::format("{}: the answer is too large", where));
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    return std::unexpected(
        fmt::format("{}: no data received for {} ms", where, timing.update_stall_timeout.count()));
  }
  if (rc != CURLE_OK) {
    return std::unexpected(
        fmt::format("{}: {}", where, error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  // The status is checked again because on_write runs only when a body arrives; an empty answer
  // that is not 200 gets here with rc OK.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected(fmt::format("{} answered HTTP {}", where, status));
  return {};
}

std::expected<std::string, std::string> http_get(const std::string& url, const HttpOptions& options,
                                                 std::size_t max_body) {
  std::string body;
  auto streamed =
      http_stream(url, options, max_body,
                  [&body](std::string_view chunk,
                          std::optional<std::uint64_t>) -> std::expected<void, std::string> {
                    // The total is ignored, since max_body already bounds how far body can grow.
                    body.append(chunk);
                    return {};
                  });
  if (!streamed) return std::unexpected(std::move(streamed.error()));
  return body;
}

}  // namespace app::updates
