#pragma once
// The server connection that the configuration holds now.

#include <expected>
#include <string>

#include "api_client/session.hpp"
#include "model/app_config.hpp"
#include "util/guarded.hpp"

namespace app {

struct StoredSession {
  api_client::Session session;  // its access token empty when none is stored
  bool has_token = false;       // an access token is stored (an empty one counts)
};

// A copy taken under the config lock, carried by `transfers`, or the poisoned lock's text. What a
// missing token or server address means is the caller's to say.
std::expected<StoredSession, std::string> stored_session(util::Guarded<model::AppConfig>& config,
                                                         api_client::TransferDriver& transfers);

}  // namespace app
