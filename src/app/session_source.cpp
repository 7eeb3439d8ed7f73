#include "app/session_source.hpp"

#include "app/token_refresh.hpp"

namespace app {

// Not a coroutine itself: the task must not keep a pointer to this value.
asio::awaitable<std::expected<std::string, std::string>> SessionSource::refresh(
    const api_client::Session& rejected) const {
  return refresh_and_save_token(*this, rejected.server_url, rejected.api_base);
}

}  // namespace app
