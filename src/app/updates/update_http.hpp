#pragma once
// The updater's own HTTP client: one curl easy handle per request, HTTPS only, certificates and
// host names verified, no redirects, connect and stall time-outs. Blocking: run it on the
// blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app::updates {

struct HttpOptions {
  std::string ca_file;  // empty: the system's trust store
  // Asked all along a transfer (at least every 100 ms): once it answers true, the transfer ends
  // at once and fails. Unset: never.
  std::function<bool()> quitting;
};

// Called for every received chunk of a successful response with the announced size, if any. An
// error ends the transfer, and http_stream answers it as it is.
using HttpChunkFn = std::function<std::expected<void, std::string>(
    std::string_view chunk, std::optional<std::uint64_t> total)>;

// GETs `url` and hands the body of a 200 response to `on_chunk` as it arrives, or answers an error
// text (never with the query of the address). A body longer than `max_body` is refused; a
// transfer ended by `options.quitting` answers the text of quitting_error.
std::expected<void, std::string> http_stream(const std::string& url, const HttpOptions& options,
                                             std::size_t max_body, const HttpChunkFn& on_chunk);

// The same, answering the whole body.
std::expected<std::string, std::string> http_get(const std::string& url, const HttpOptions& options,
                                                 std::size_t max_body);

// The failure of a transfer that the quit ended.
std::string quitting_error(std::string_view url);

}  // namespace app::updates
