#pragma once
// The one rule for a token the server rejects: renew it once and ask again.

#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "api_client/api_error.hpp"
#include "api_client/session.hpp"

namespace api_client {

// The caller's renewal of the token that `rejected` carried: the new token, or why there is none.
using TokenRefresh = std::function<asio::awaitable<std::expected<std::string, std::string>>(
    const Session& rejected)>;

// The caller's words for a failed renewal, given the renewal's message.
using RefreshFailedText = std::function<std::string(const std::string& message)>;

// Allows one renewal. The first call the server answers Unauthorized is followed by the renewal
// and, when it succeeds, by the same call again with the new token, which the session keeps for
// the calls after it; that answer, another Unauthorized included, is the answer. A failed renewal
// answers Other with the caller's words. Once the renewal is spent, Unauthorized passes through.
class RefreshOnce {
 public:
  RefreshOnce(TokenRefresh refresh, RefreshFailedText failed_text)
      : refresh_(std::move(refresh)), failed_text_(std::move(failed_text)) {}

  // `call` takes the session by value and answers an awaitable std::expected<T, ApiError>.
  template <class Call>
  std::invoke_result_t<Call&, Session> run(Session& session, Call call) {
    auto answer = co_await call(session);
    if (answer || answer.error().kind != ApiError::Kind::Unauthorized || spent_) co_return answer;
    spent_ = true;
    auto token = co_await refresh_(session);
    if (!token) co_return std::unexpected(ApiError::other(failed_text_(token.error())));
    session.access_token = std::move(*token);
    co_return co_await call(session);
  }

 private:
  TokenRefresh refresh_;
  RefreshFailedText failed_text_;
  bool spent_ = false;
};

}  // namespace api_client
