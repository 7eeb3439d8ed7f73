#pragma once
// Where the app's server calls take their session from: the configuration, read under its lock,
// and the renewal of a rejected token, which stores the new one there.

#include <asio/awaitable.hpp>
#include <expected>
#include <string>

#include "api_client/session.hpp"
#include "app/stored_session.hpp"
#include "model/app_config.hpp"
#include "util/guarded.hpp"

namespace util {
class Runtime;
}

namespace app {

// Its parts belong to the core, which outlives every task and thread of its runtime, so a task
// may keep a copy.
struct SessionSource {
  util::Guarded<model::AppConfig>& config;
  util::Runtime& runtime;  // its blocking pool writes a renewed token
  api_client::TransferDriver& transfers;

  // The session stored now, as stored_session() reads it.
  std::expected<StoredSession, std::string> stored() const {
    return stored_session(config, transfers);
  }

  // Renews the token that the server of `rejected` refused, as refresh_and_save_token() does;
  // `rejected` must outlive the call.
  asio::awaitable<std::expected<std::string, std::string>> refresh(
      const api_client::Session& rejected) const;
};

}  // namespace app
