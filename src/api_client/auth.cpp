/*
 * Sends the session requests and turns each reply into a token, a status flag or a pairing grant,
 * with a plain message on failure. Each call builds its request with the api_request helpers,
 * awaits TransferDriver::send, then checks the transport failure, the status and the JSON body in
 * that order, so the first step that fails decides the message. The anonymous helpers look up keys
 * only in objects, so a reply of the wrong shape gives a missing value rather than a thrown error.
 * The hosted and on-premises flavours differ in the login body, the login path and where the token
 * sits.
 */
#include "api_client/auth.hpp"

#include "api_client/api_request.hpp"
#include "api_client/http_status.hpp"

namespace api_client {

namespace {

// The value under `key` of an object, or nullptr.
const nlohmann::json* member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const nlohmann::json& j, const char* key) {
  const nlohmann::json* value = member(j, key);
  // A key holding a number, null or an object counts as absent, the same as a missing key.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> data_string(const nlohmann::json& body, const char* key) {
  const nlohmann::json* data = member(body, "data");
  // Only body.data.key is read; the same key at the top level is ignored.
  return data ? string_member(*data, key) : std::nullopt;
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> login(
    TransferDriver& transfers, std::string server_url, std::string api_base, std::string client_id,
    std::string username, std::string password) {
  bool cloud = is_cloud(api_base);
  // The hosted flavour sends the user name under "email", the on-premises one under "username".
  nlohmann::json body = cloud ? nlohmann::json{{"email", username}, {"password", password}}
                              : nlohmann::json{{"password", password}, {"username", username}};
  // Login sends X-Client-ID but no Authorization header.
  Request request = json_post(api_url(server_url, api_base, cloud ? "/auth/login" : "/login"), body,
                              {{"X-Client-ID", client_id}});
  auto sent = co_await transfers.send(std::move(request));
  if (!sent) co_return std::unexpected(failure_text("Connection failed: ", sent.error()));
  // A non-2xx status ends the call before the body is read, so the message names the status alone.
  if (!is_success(*sent))
    co_return std::unexpected("Login failed (" + status_text(sent->status) + ")");
  auto answer = read_json(*sent);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (cloud) {
    auto token = data_string(*answer, "accessToken");
    if (!token) co_return std::unexpected(std::string("No accessToken in response"));
    co_return std::move(*token);
  }
  // The top-level token wins whenever the key is there, even when it holds no text.
  const nlohmann::json* token = member(*answer, "token");
  if (!token) {
    const nlohmann::json* data = member(*answer, "data");
    // data.token is tried only when "token" is absent at the top level; e.g.
    // {"token":null,"data":{"token":"t"}} fails with "No token in response".
    token = data ? member(*data, "token") : nullptr;
  }
  if (!token || !token->is_string()) co_return std::unexpected(std::string("No token in response"));
  co_return token->get<std::string>();
}

asio::awaitable<std::expected<std::string, std::string>> refresh_access_token(
    TransferDriver& transfers, std::string server_url, std::string api_base,
    std::string refresh_token) {
  // Neither a client id nor an Authorization header is sent: the refresh token in the body is the
  // only credential.
  Request request = json_post(api_url(server_url, api_base, "/auth/refresh"),
                              nlohmann::json{{"refreshToken", refresh_token}}, {});
  auto sent = co_await transfers.send(std::move(request));
  if (!sent) co_return std::unexpected(failure_text("Token refresh failed: ", sent.error()));
  if (!is_success(*sent)) {
    co_return std::unexpected("Token refresh failed (" + status_text(sent->status) + ")");
  }
  auto answer = read_json(*sent);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Only data.accessToken is read, whichever flavour the API base is.
  auto token = data_string(*answer, "accessToken");
  if (!token) co_return std::unexpected(std::string("No accessToken in refresh response"));
  co_return std::move(*token);
}

// The Session is taken by value, so the coroutine keeps its own copy across the co_await.
asio::awaitable<std::expected<bool, std::string>> check_auth_status(Session session) {
  auto sent =
      co_await session.transfers->send(authenticated_request("GET", session, "/auth/status"));
  if (!sent) co_return std::unexpected(failure_text("Network error: ", sent.error()));
  if (!is_success(*sent)) co_return std::unexpected("HTTP " + status_text(sent->status));
  auto answer = read_json(*sent);
  // Unlike login and refresh, this call prefixes the decoding text with "Parse error: ".
  if (!answer) co_return std::unexpected("Parse error: " + answer.error());
  const nlohmann::json* data = member(*answer, "data");
  const nlohmann::json* authenticated = data ? member(*data, "authenticated") : nullptr;
  // A missing data object, a missing key or a value that is not a boolean all answer false rather
  // than an error; only a boolean true answers true.
  co_return authenticated && authenticated->is_boolean() && authenticated->get<bool>();
}

std::string pairing_exchange_url(std::string_view server_url, std::string_view api_base) {
  return api_url(server_url, api_base, "/pair/exchange");
}

asio::awaitable<std::expected<PairingGrant, std::string>> exchange_pairing_token(
    TransferDriver& transfers, std::string server_url, std::string api_base,
    std::string pairing_token, std::string client_id) {
  Request request =
      json_post(pairing_exchange_url(server_url, api_base),
                nlohmann::json{{"pairingToken", pairing_token}}, {{"X-Client-ID", client_id}});
  request.failure_body = FailureBody::Quoted;  // 401 and 429 included
  auto sent = co_await transfers.send(std::move(request));
  if (!sent) co_return std::unexpected(failure_text("Pairing exchange failed: ", sent.error()));
  if (!is_success(*sent)) {
    // The body text is quoted after the status; a body that could not be read leaves the text
    // after ": " empty.
    co_return std::unexpected("Pairing failed (" + status_text(sent->status) +
                              "): " + body_text(*sent));
  }
  auto answer = read_json(*sent);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // `data` holds the record whenever the key is there, whatever it holds.
  const nlohmann::json* data = member(*answer, "data");
  const nlohmann::json& record = data ? *data : *answer;

  PairingGrant grant;
  auto server = string_member(record, "serverUrl");
  // An absent, empty or non-text serverUrl falls back to the address the exchange was sent to.
  grant.server_url = server && !server->empty() ? std::move(*server) : std::move(server_url);
  grant.username = string_member(record, "username").value_or("");
  // serviceToken wins whenever the key is there, even when it holds no text; e.g.
  // {"serviceToken":5,"accessToken":"a"} gives an empty access token, and accessToken is not
  // tried.
  const char* token_key = member(record, "serviceToken") ? "serviceToken" : "accessToken";
  grant.access_token = string_member(record, token_key).value_or("");
  // Stays nullopt unless refreshToken holds text; an empty text is kept as an empty token.
  grant.refresh_token = string_member(record, "refreshToken");
  co_return grant;
}

}  // namespace api_client
