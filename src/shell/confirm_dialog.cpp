#include "shell/confirm_dialog.hpp"

#include <asio.hpp>
#include <memory>
#include <utility>

#include "shell/app_handle.hpp"

namespace shell {

asio::awaitable<bool> confirm(AppHandle& app, ConfirmRequest request) {
  auto home = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [&app, home](auto handler, ConfirmRequest request) {
        // The shell keeps its answer callback in a std::function, which needs a copyable target.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        app.confirm(std::move(request), [shared, home](bool yes) {
          asio::post(home, [shared, yes]() mutable { (*shared)(yes); });
        });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace shell
