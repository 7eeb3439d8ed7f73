/*
 * Feeds pairing deep links to process_deep_link_urls from two sources: the links the app was
 * launched with, read once after a start-up delay, and the payload of the deep-link event received
 * while running. Both log the links first with their secrets redacted.
 */
#include "app/deep_links_startup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "app/pairing.hpp"
#include "app/pairing_link.hpp"
#include "app/pairing_link_redaction.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/timing.hpp"

namespace app {

asio::awaitable<void> process_startup_deep_links(Pairings pairings, PairingShellPtr shell) {
  co_await util::sleep_for(util::timing().startup_links_delay);
  auto links = shell->launch_links();
  if (!links || links->empty()) co_return;
  util::app_log().info("Deep link received (startup): {}",
                       redact_link_secrets(fmt::format("{}", *links)));
  // The parser's form, not the raw argument: a browser may hand over the scheme in capitals.
  std::vector<std::string> urls;
  for (const auto& link : *links) urls.push_back(written_back_url(link));
  process_deep_link_urls(pairings, shell, std::move(urls));
}

void on_deep_link_event(Pairings pairings, const PairingShellPtr& shell,
                        const std::string& payload) {
  util::app_log().info("Deep link received (running): {}", redact_link_secrets(payload));
  // Parsed without exceptions: malformed text gives a discarded value, which is not an array, so
  // the event is ignored.
  auto value = nlohmann::json::parse(payload, nullptr, false);
  if (!value.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& v : value) {
    // One non-string element drops the whole event, and no link from it is processed.
    if (!v.is_string()) return;
    urls.push_back(v.get<std::string>());
  }
  process_deep_link_urls(pairings, shell, urls);
}

}  // namespace app
