#pragma once
// Texts about a request never show its address's query or its "user:password@" part.

#include <string>
#include <string_view>

namespace api_client {

// The address up to its query or fragment, for a text that names it.
std::string address_without_query(std::string_view url);

// Removes the query and the "user:password@" part of `url` (and of any http or https address in
// the text) from a failure text, also the copies that a removal joins, in time linear in the
// text's length: the text may come from a server.
std::string strip_query(std::string text, std::string_view url);

// Removes the "user:password@" part of every http or https address in the text, for log lines.
std::string strip_user_parts(std::string_view text);

}  // namespace api_client
