#pragma once
// What a request address really names, read with libcurl's URL parser (the one the transfers
// use), and the rule that keeps an API base a plain path.

#include <optional>
#include <string>
#include <string_view>

namespace api_client {

// Scheme, host and port of an address; the port is the scheme's default when none is written.
struct Origin {
  std::string scheme;
  std::string host;  // in lower case
  std::string port;
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute http or https address; nothing for any other text.
std::optional<Origin> origin_of(std::string_view url);

// The origin written as "scheme://host:port", the port always given: all that an address says
// about where a request goes.
std::string origin_text(const Origin& origin);

// Whether an absolute http or https address carries a user part ("user@" or "user:password@",
// either of them possibly empty).
bool has_user_part(std::string_view url);

// An API base is a path and nothing else: it begins with "/" and holds no "@", "?", "#", "\",
// "//", control character or ".." segment, so appending it to a server address can never move
// the request to another host.
bool is_valid_api_base(std::string_view api_base);

}  // namespace api_client
