#include "app/pairing_consent.hpp"

#include <fmt/format.h>

#include "util/debug_text.hpp"

namespace app {

bool same_server(std::string_view server_url, const api_client::Origin& target) {
  return api_client::origin_of(server_url) == target;
}

asio::awaitable<bool> confirm_server_switch(shell::AppHandle& app, const std::string& current,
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
  co_return co_await shell::confirm(app, std::move(request));
}

}  // namespace app
