#pragma once
// STUBS: stand-ins for pieces that other modules bring and that are not in the tree yet. Each is
// replaced by the real function as soon as its module lands; the texts say what is missing.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/logging.hpp"
#include "shell/app_handle.hpp"

namespace app::stub {

// STUB (session): manual login, channels, pairing, the second launch and the session check.
inline asio::awaitable<std::expected<nlohmann::json, std::string>> connect_to_server(
    shell::AppHandlePtr, std::string, std::string, std::string) {
  co_return std::unexpected(
      std::string("Connection failed: login is not available in this build yet"));
}
inline asio::awaitable<std::expected<nlohmann::json, std::string>> fetch_channels(
    shell::AppHandlePtr) {
  co_return std::unexpected(std::string("Not connected"));
}
inline void process_deep_link_urls(shell::AppHandlePtr app, std::vector<std::string> urls) {
  for (const auto& u : urls) {
    if (u.starts_with("tavrelund://connect")) {
      app->emit("pairing-error", "pairing is not available in this build yet");
    }
  }
}
inline void on_second_instance(shell::AppHandlePtr app, std::vector<std::string> args,
                               std::string) {
  app_log().info("Second instance launched");
  app->focus_main_window();
  std::vector<std::string> links;
  for (const auto& a : args) {
    if (a.starts_with("tavrelund://")) links.push_back(a);
  }
  process_deep_link_urls(app, links);
}
inline asio::awaitable<void> periodic_auth_check(shell::AppHandlePtr) { co_return; }

// STUB (updates): the updater and its commands.
inline asio::awaitable<void> startup_update_check(shell::AppHandlePtr) { co_return; }
inline asio::awaitable<std::expected<nlohmann::json, std::string>> check_for_updates(
    shell::AppHandle&) {
  co_return std::unexpected(std::string("Updater not configured: not part of this build yet"));
}
inline asio::awaitable<std::expected<nlohmann::json, std::string>> install_update(
    shell::AppHandle&) {
  co_return std::unexpected(std::string("Updater not configured: not part of this build yet"));
}

}  // namespace app::stub
