#pragma once
// What the hotfolder engine needs of the rest of the program. The engine owns this port; the
// program serves it, so the engine never reaches the shell or the commands above it.

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/session.hpp"
#include "model/workflow.hpp"

namespace util {
class Runtime;
}

namespace watcher {

class EnginePort {
 public:
  virtual ~EnginePort() = default;

  virtual util::Runtime& runtime() = 0;

  // Sends an event whose payload is a plain text to the page; callable from any thread. A failed
  // emission is ignored.
  virtual void emit(const std::string& event, std::string_view payload) = 0;

  // The session now in force (its token empty when none is stored), or the text of why it cannot
  // be read.
  virtual std::expected<api_client::Session, std::string> session() = 0;

  // Renews the access token that the server of `rejected` refused and stores it; answers the new
  // token or the failure's text.
  virtual asio::awaitable<std::expected<std::string, std::string>> refresh_token(
      const api_client::Session& rejected) = 0;

  // Adds the entry to the workflow's activity list; dropped when the workflow is gone or the
  // list cannot be reached.
  virtual void record_activity(const std::string& workflow_id, model::ActivityEntry entry) = 0;

  // The input folder of every workflow, watched or paused, as the workflow names it; or the text
  // of why the workflows cannot be read.
  virtual std::expected<std::vector<std::string>, std::string> input_folders() = 0;
};

using EnginePortPtr = std::shared_ptr<EnginePort>;

}  // namespace watcher
