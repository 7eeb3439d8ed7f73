/*
 * Copies the configured server connection out of the configuration under its lock.
 */
#include "app/stored_session.hpp"

namespace app {

std::expected<StoredSession, std::string> stored_session(util::Guarded<model::AppConfig>& config,
                                                         api_client::TransferDriver& transfers) {
  auto locked = config.lock();
  if (!locked) return std::unexpected(locked.error().message());
  const model::AppConfig& now = **locked;
  // An absent token becomes an empty string; has_token keeps that apart from a stored empty token.
  return StoredSession{
      {now.server_url, now.api_base, now.auth_token.value_or(""), now.client_id, &transfers},
      now.auth_token.has_value()};
}

}  // namespace app
