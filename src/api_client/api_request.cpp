/*
 * Builds the parts every server call shares and reads their replies. api_url joins the address
 * pieces, auth_headers and authenticated_request add a Session's bearer token and client id, and
 * json_post appends the JSON content type to a compact body. read_json_value is the one body
 * parser: read_json converts its value, so both report the same failure texts.
 */
#include "api_client/api_request.hpp"

#include "util/json_write.hpp"

namespace api_client {

std::string api_url(std::string_view server_url, std::string_view api_base, std::string_view path) {
  std::string url;
  url.reserve(server_url.size() + api_base.size() + path.size());
  url.append(server_url).append(api_base).append(path);
  return url;
}

// The test looks for "webadmin" anywhere in the base, so "/webadmin/api" gives false (on-premises)
// and "/api" gives true (hosted).
bool is_cloud(std::string_view api_base) { return api_base.find("webadmin") == api_base.npos; }

std::vector<Header> auth_headers(std::string_view access_token, std::string_view client_id) {
  return {{"Authorization", "Bearer " + std::string(access_token)},
          {"X-Client-ID", std::string(client_id)}};
}

Request authenticated_request(std::string method, const Session& session, std::string_view path,
                              Request::Body body) {
  return Request{std::move(method), api_url(session.server_url, session.api_base, path),
                 auth_headers(session.access_token, session.client_id), std::move(body)};
}

Request json_post(std::string url, const nlohmann::json& body, std::vector<Header> headers) {
  // The content type is appended after the caller's headers, so a Content-Type the caller already
  // put in is sent before it, not replaced.
  headers.emplace_back("Content-Type", "application/json");
  // nlohmann::json keeps object keys in a std::map: they are written in byte order.
  return Request{"POST", std::move(url), std::move(headers), util::json::compact(body)};
}

std::expected<util::json::Value, std::string> read_json_value(const Response& response) {
  // A body read failure is answered as it stands and the body is never parsed, so a reply cut
  // short is not decoded in part.
  if (response.body_error) return std::unexpected(*response.body_error);
  auto parsed = util::json::parse(response.body);
  if (!parsed) {
    return std::unexpected("error decoding response body: " +
                           util::json::error_text(parsed.error(), response.body));
  }
  return std::move(*parsed);
}

std::expected<nlohmann::json, std::string> read_json(const Response& response) {
  auto value = read_json_value(response);
  if (!value) return std::unexpected(std::move(value.error()));
  return value->to_nlohmann();
}

std::string body_text(const Response& response) {
  return response.body_error ? std::string() : response.body;
}

bool is_success(const Response& response) {
  // Only 200 through 299 count; the default status of 0 counts as a failure.
  return response.status >= 200 && response.status <= 299;
}

}  // namespace api_client
