#pragma once
// What every server call has in common: the address rule, the flavour test, the headers of
// authenticated calls, JSON bodies and reading a response body.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/http_client.hpp"
#include "api_client/session.hpp"
#include "util/json_value.hpp"

namespace api_client {

// Server address, API base and path written one after the other, nothing added or escaped.
std::string api_url(std::string_view server_url, std::string_view api_base, std::string_view path);

// The hosted flavour: an API base without "webadmin" in it.
bool is_cloud(std::string_view api_base);

// `Authorization: Bearer <token>`, then `X-Client-ID`.
std::vector<Header> auth_headers(std::string_view access_token, std::string_view client_id);

// An authenticated call to `path` on the session's server: its address and its two headers.
Request authenticated_request(std::string method, const Session& session, std::string_view path,
                              Request::Body body = {});

// A POST of a JSON object, written compactly with its keys in sorted order.
Request json_post(std::string url, const nlohmann::json& body, std::vector<Header> headers);

// The body as JSON (at most 128 levels deep). The error is the body's read failure, or
// "error decoding response body: " and where the body broke and what was expected there, never
// what it holds (a reply cut short may end inside a token).
std::expected<util::json::Value, std::string> read_json_value(const Response& response);
std::expected<nlohmann::json, std::string> read_json(const Response& response);

// The body as text; a body that could not be read counts as empty.
std::string body_text(const Response& response);

bool is_success(const Response& response);

}  // namespace api_client
