#pragma once
// Reading a pairing link: tavrelund://connect?server=...&pairingToken=...[&apiBase=...]

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_client/server_address.hpp"
#include "model/app_config.hpp"

namespace app {

// Texts that begin with this (byte for byte) are pairing links.
inline constexpr std::string_view kPairingLinkPrefix = "tavrelund://connect";
// Arguments of a second launch that begin with this are handed on as links.
inline constexpr std::string_view kLinkSchemePrefix = "tavrelund://";

struct PairingLink {
  std::string server;
  std::string shown_server;            // the origin the exchange goes to, as the question shows it
  std::string pairing_token;           // a secret: never log it
  std::string api_base;                // the default API base when the link gives none
  api_client::Origin exchange_origin;  // where the exchange really goes
};

// The query of a URL read as a form: pairs split at "&" and the first "=", "+" as a blank, %XX
// escapes decoded, invalid UTF-8 replaced by U+FFFD. Empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> decode_query(std::string_view query);

// The link as the URL parser writes it back (the scheme in lower case, so "TAVRELUND://connect?..."
// becomes a pairing link); a text the parser refuses is answered as it is.
std::string written_back_url(std::string_view link);

// Parses a link with libcurl's URL parser and reads its query; a key given more than once counts
// with its last value. Fails with "Invalid URL: {}" (the parser's description),
// "Missing server or pairingToken in URL", "Invalid server in URL" (not an absolute http or https
// address, one with a user part, or one holding a character that could make the shown address
// lie) or "Invalid apiBase in URL" (not a plain path). No text contains any part of the link.
std::expected<PairingLink, std::string> parse_pairing_link(std::string_view link);

}  // namespace app
