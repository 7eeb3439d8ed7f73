#include "app/pairing_link.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "api_client/auth.hpp"
#include "api_client/curl_handles.hpp"
#include "api_client/server_address.hpp"
#include "util/control_characters.hpp"
#include "util/percent_decoding.hpp"
#include "util/utf8.hpp"

namespace app {
namespace {

// A server that is no absolute http or https address, or that would not show what is contacted.
constexpr std::string_view kInvalidServerText = "Invalid server in URL";

using api_client::CurlText;
using api_client::CurlUrl;

std::string decode_form_part(std::string_view part) {
  std::string text(part);
  for (char& c : text) {
    if (c == '+') c = ' ';
  }
  return util::lossy_utf8(util::percent_decoded(text));
}

// NUL (the parser would read only what comes before it), control characters, line and paragraph
// separators, bidirectional controls and zero-width characters: a server address holding any of
// them would show the user something else than what is contacted.
bool has_deceptive_character(std::string_view text) {
  if (util::has_control_character(text)) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != 0xe2 || i + 2 >= text.size()) continue;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (b1 == 0x80 && ((b2 >= 0x8b && b2 <= 0x8f) || (b2 >= 0xa8 && b2 <= 0xae))) return true;
    if (b1 == 0x81 && ((b2 >= 0xa0 && b2 <= 0xa4) || (b2 >= 0xa6 && b2 <= 0xa9))) return true;
  }
  // U+061C (a bidirectional mark) and U+FEFF (zero width)
  return text.find("\xD8\x9C") != std::string_view::npos ||
         text.find("\xEF\xBB\xBF") != std::string_view::npos;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_form_part(key), decode_form_part(value));
  }
  return pairs;
}

std::string written_back_url(std::string_view link) {
  const std::string text(link);
  CurlUrl url(curl_url());
  if (!url || link.find('\0') != std::string_view::npos ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return text;
  }
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK || !raw) return text;
  CurlText owned(raw);
  return owned.get();
}

std::expected<PairingLink, std::string> parse_pairing_link(std::string_view link) {
  auto invalid = [](CURLUcode code) {
    return std::unexpected(std::string("Invalid URL: ") + curl_url_strerror(code));
  };
  // The parser reads up to a NUL; a link holding one is not what it seems.
  if (link.find('\0') != std::string_view::npos) return invalid(CURLUE_MALFORMED_INPUT);

  CurlUrl url(curl_url());
  if (!url) return invalid(CURLUE_OUT_OF_MEMORY);
  const std::string text(link);
  if (const CURLUcode rc =
          curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return invalid(rc);
  }

  std::string query;
  char* raw = nullptr;
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_QUERY, &raw, 0); rc == CURLUE_OK) {
    CurlText owned(raw);
    query = owned.get();
  } else if (rc != CURLUE_NO_QUERY) {
    return invalid(rc);
  }

  std::optional<std::string> server, token, api_base;
  for (auto& [key, value] : decode_query(query)) {
    if (key == "server") {
      server = std::move(value);
    } else if (key == "pairingToken") {
      token = std::move(value);
    } else if (key == "apiBase") {
      api_base = std::move(value);
    }
  }
  if (!server || server->empty() || !token || token->empty()) {
    return std::unexpected(std::string("Missing server or pairingToken in URL"));
  }
  // A user part ("trusted.example:443@") could pass for the host in the question; the host after
  // it is the one contacted.
  if (has_deceptive_character(*server) || !api_client::origin_of(*server) ||
      api_client::has_user_part(*server)) {
    return std::unexpected(std::string(kInvalidServerText));
  }
  PairingLink result;
  result.server = std::move(*server);
  result.pairing_token = std::move(*token);
  result.api_base = api_base && !api_base->empty() ? std::move(*api_base)
                                                   : std::string(model::AppConfig::kDefaultApiBase);
  if (!api_client::is_valid_api_base(result.api_base)) {
    return std::unexpected(std::string("Invalid apiBase in URL"));
  }
  auto origin =
      api_client::origin_of(api_client::pairing_exchange_url(result.server, result.api_base));
  if (!origin) return std::unexpected(std::string(kInvalidServerText));
  result.exchange_origin = std::move(*origin);
  result.shown_server = api_client::origin_text(result.exchange_origin);
  return result;
}

}  // namespace app
