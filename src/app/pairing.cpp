#include "app/pairing.hpp"

#include <expected>
#include <optional>
#include <utility>

#include "api_client/address_redaction.hpp"
#include "api_client/auth.hpp"
#include "app/config_commands.hpp"
#include "app/config_record.hpp"
#include "app/pairing_consent.hpp"
#include "app/pairing_link.hpp"
#include "util/debug_text.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/shown_text.hpp"

namespace app {
namespace {

// The server the reply names, when it is the one the exchange went to (a different path or a
// trailing slash is the server's own choice); a reply cannot move the program to another host.
std::string paired_server_url(std::string reply_server, const PairingLink& link) {
  if (same_server(reply_server, link.exchange_origin)) return reply_server;
  util::app_log().warn(
      "Pairing reply names another server ({}); keeping the server the exchange went to "
      "({})",
      util::debug_text(api_client::strip_user_parts(reply_server)),
      api_client::strip_user_parts(link.server));
  return link.server;
}

// Steps that can fail: parsing, the exchange and storing the new session. What
// follows (the event) cannot fail the pairing any more. Nothing (no configuration) when the user
// declined to leave the paired server.
asio::awaitable<std::expected<std::optional<model::AppConfig>, std::string>> pair(
    SessionSource session, PairingShell& shell, const std::string& url) {
  auto link = parse_pairing_link(url);
  if (!link) co_return std::unexpected(link.error());

  util::app_log().info("Pairing with server: {} (api_base: {})",
                       api_client::strip_user_parts(link->server), link->api_base);

  std::string client_id;
  std::optional<std::string> paired_server;
  {
    auto config = session.config.lock();
    if (!config) co_return std::unexpected(config.error().message());
    client_id = (*config)->client_id;
    if ((*config)->is_connected()) paired_server = (*config)->server_url;
  }

  if (paired_server && !same_server(*paired_server, link->exchange_origin) &&
      !co_await confirm_server_switch(shell, *paired_server, link->shown_server)) {
    util::app_log().info("Pairing with {} cancelled by the user",
                         api_client::strip_user_parts(link->server));
    co_return std::nullopt;
  }

  auto exchanged = co_await api_client::exchange_pairing_token(
      session.transfers, link->server, link->api_base, link->pairing_token, client_id);
  if (!exchanged) co_return std::unexpected(std::move(exchanged.error()));

  model::AppConfig paired;
  paired.server_url = paired_server_url(std::move(exchanged->server_url), *link);
  paired.api_base = std::move(link->api_base);
  paired.client_id = std::move(client_id);
  paired.auth_token = std::move(exchanged->access_token);
  paired.refresh_token = std::move(exchanged->refresh_token);
  paired.username = std::move(exchanged->username);

  // A session that could not be stored fails the pairing: it would be gone at the next start.
  auto installed = co_await util::run_blocking(
      session.runtime, [&session, &paired] { return install_session(session.config, paired); });
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  if (!*installed) co_return std::unexpected(std::move(installed->error()));
  co_return paired;
}

model::LinkGate::Handler start_pairings(SessionSource session, const PairingShellPtr& shell) {
  return [session, shell](std::vector<std::string> links) {
    for (auto& link : links) {
      session.runtime.spawn(handle_pairing_url(session, shell, std::move(link)));
    }
  };
}

}  // namespace

asio::awaitable<void> handle_pairing_url(SessionSource session, PairingShellPtr shell,
                                         std::string url) {
  auto paired = co_await pair(session, *shell, url);
  if (!paired) {
    util::app_log().error("Pairing failed: {}", paired.error());
    shell->emit("pairing-error", util::shown_text(paired.error()));
    co_return;
  }
  if (!*paired) co_return;  // declined: nothing changed, nothing to tell the page
  const model::AppConfig& config = **paired;
  shell->emit("pairing-success", config_page_form(config));
  util::app_log().info("Pairing successful for user: {}", util::debug_optional(config.username));
}

void process_deep_link_urls(Pairings pairings, PairingShellPtr shell,
                            std::vector<std::string> urls) {
  std::erase_if(urls, [](const std::string& url) { return !url.starts_with(kPairingLinkPrefix); });
  pairings.links.pass(std::move(urls), start_pairings(pairings.session, shell));
}

void start_held_pairing_links(Pairings pairings, const PairingShellPtr& shell) {
  pairings.links.open(start_pairings(pairings.session, shell));
}

}  // namespace app
