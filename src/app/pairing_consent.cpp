#include "app/pairing_consent.hpp"

#include <fmt/format.h>

#include <asio.hpp>
#include <memory>
#include <utility>

#include "util/debug_text.hpp"

namespace app {
namespace {

// Asks through the shell and resumes on the calling coroutine's executor with the answer.
asio::awaitable<bool> confirm(PairingShell& shell, shell::ConfirmRequest request) {
  auto home = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [&shell, home](auto handler, shell::ConfirmRequest request) {
        // The shell keeps its answer callback in a std::function, which needs a copyable target.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        shell.confirm(std::move(request), [shared, home](bool yes) {
          asio::post(home, [shared, yes]() mutable { (*shared)(yes); });
        });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace

bool same_server(std::string_view server_url, const api_client::Origin& target) {
  return api_client::origin_of(server_url) == target;
}

asio::awaitable<bool> confirm_server_switch(PairingShell& shell, const std::string& current,
                                            const std::string& next) {
  shell::ConfirmRequest request;
  request.title = "Pair with another server?";
  request.message = "A pairing link asks to pair this program with another server.";
  // Quoted and escaped: an address from a link may hold line breaks meant to mislead.
  request.detail = fmt::format(
      "New server: {}\nCurrent server: {}\n\nActive workflows then send their files to the new "
      "server.",
      util::debug_text(next), util::debug_text(current));
  request.confirm_label = "Pair";
  request.cancel_label = "Cancel";
  co_return co_await confirm(shell, std::move(request));
}

}  // namespace app
