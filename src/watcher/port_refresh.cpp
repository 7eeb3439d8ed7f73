/*
 * Builds a RefreshOnce whose renewal asks the port to refresh the rejected session and whose
 * failure text wraps the port's message; the port is captured by reference.
 */
#include "watcher/port_refresh.hpp"

namespace watcher {

api_client::RefreshOnce refresh_through(EnginePort& port) {
  return api_client::RefreshOnce(
      [&port](const api_client::Session& rejected) { return port.refresh_token(rejected); },
      [](const std::string& message) { return "Unauthorized (refresh failed: " + message + ")"; });
}

}  // namespace watcher
