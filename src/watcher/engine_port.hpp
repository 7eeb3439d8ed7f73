#pragma once
// What the hotfolder engine needs of the rest of the program. The engine owns this port; the
// program serves it, so the engine never reaches the shell or the commands above it.

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "model/workflow.hpp"

namespace util {
class Runtime;
}

namespace watcher {

// Where and as whom a file is uploaded.
struct Connection {
  std::string server_url;
  std::string api_base;
  std::string token;
  std::string client_id;
};

class EnginePort {
 public:
  virtual ~EnginePort() = default;

  virtual util::Runtime& runtime() = 0;

  // Sends an event whose payload is a plain text to the page; callable from any thread. A failed
  // emission is ignored.
  virtual void emit(const std::string& event, std::string_view payload) = 0;

  // The connection now in force, or the text of why it cannot be read.
  virtual std::expected<Connection, std::string> connection() = 0;

  // Renews the access token that `server_url` and `api_base` rejected and stores it; answers the
  // new token or the failure's text.
  virtual asio::awaitable<std::expected<std::string, std::string>> refresh_token(
      const std::string& server_url, const std::string& api_base) = 0;

  // Adds the entry to the workflow's activity list; dropped when the workflow is gone or the
  // list cannot be reached.
  virtual void record_activity(const std::string& workflow_id, model::ActivityEntry entry) = 0;
};

using EnginePortPtr = std::shared_ptr<EnginePort>;

}  // namespace watcher
