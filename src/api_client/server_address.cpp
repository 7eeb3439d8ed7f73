/*
 * Answers three questions about request addresses: their origin, whether they carry a user part,
 * and whether an API base is a plain path. parse_http_url is the gate for origin_of and
 * has_user_part: it refuses text holding a NUL and any scheme other than http or https. part
 * copies one component out of the parsed handle into a std::string. is_valid_api_base looks at the
 * text alone and does not use the parser.
 */
#include "api_client/server_address.hpp"

#include "api_client/curl_handles.hpp"
#include "util/control_characters.hpp"

namespace api_client {
namespace {

// The parsed address when it is an absolute http or https one.
CurlUrl parse_http_url(std::string_view text) {
  // The parser stops at a NUL: what it read would not be the whole text.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  CurlUrl url(curl_url());
  const std::string copy(text);
  // The std::string copy gives curl a NUL-terminated string, which a string_view need not be; a
  // null handle from curl_url() is refused here too.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return nullptr;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return nullptr;
  const CurlText owned(scheme);
  const std::string_view name(scheme);
  if (name != "http" && name != "https") return nullptr;
  return url;
}

std::optional<std::string> part(const CurlUrl& url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url.get(), which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  const CurlText owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
  const CurlUrl parsed = parse_http_url(url);
  if (!parsed) return std::nullopt;
  auto scheme = part(parsed, CURLUPART_SCHEME);
  auto host = part(parsed, CURLUPART_HOST);
  auto port = part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  // Only ASCII letters are lowered, so "Api.Example" and "api.example" compare equal as Origins.
  for (char& c : *host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

std::string origin_text(const Origin& origin) {
  return origin.scheme + "://" + origin.host + ":" + origin.port;
}

bool has_user_part(std::string_view url) {
  const CurlUrl parsed = parse_http_url(url);
  return parsed && (part(parsed, CURLUPART_USER) || part(parsed, CURLUPART_PASSWORD));
}

bool is_valid_api_base(std::string_view api_base) {
  if (!api_base.starts_with('/') || api_base.find("//") != std::string_view::npos) return false;
  if (api_base.find_first_of("@?#\\") != std::string_view::npos) return false;
  if (util::has_control_character(api_base)) return false;
  std::string_view rest = api_base.substr(1);
  // Walks the segments after the leading "/": "/a/../b" meets "a", then "..", and is refused;
  // "/a/b" ends on "b" with no slash and is accepted; "/" alone has one empty segment and is
  // accepted.
  while (true) {
    const auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace api_client
