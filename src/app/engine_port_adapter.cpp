/*
 * Adapts a session source, the core's workflow list and an event shell to the hotfolder engine's
 * port. Events go to the shell, while session and token refresh go through the session source.
 * Activity records and input folders read or change the workflows under their lock. Only the shell
 * is owned, so the workflow list must outlive the port.
 */
#include "app/engine_port_adapter.hpp"

namespace app {
namespace {

class EnginePortAdapter final : public watcher::EnginePort {
 public:
  EnginePortAdapter(SessionSource session, util::Guarded<std::vector<model::Workflow>>& workflows,
                    EventShellPtr shell)
      : session_(session), workflows_(workflows), shell_(std::move(shell)) {}

  util::Runtime& runtime() override { return session_.runtime; }

  void emit(const std::string& event, std::string_view payload) override {
    try {
      // The payload travels as a JSON string, and any exception from the shell is swallowed.
      shell_->emit(event, nlohmann::ordered_json(std::string(payload)));
    } catch (...) {
    }
  }

  // Uploads are tried even without a stored token: the server's answer decides.
  std::expected<api_client::Session, std::string> session() override {
    // A failure to read the stored session is passed on as its message; otherwise only the session
    // part is returned.
    auto stored = session_.stored();
    if (!stored) return std::unexpected(std::move(stored.error()));
    return std::move(stored->session);
  }

  asio::awaitable<std::expected<std::string, std::string>> refresh_token(
      const api_client::Session& rejected) override {
    co_return co_await session_.refresh(rejected);
  }

  void record_activity(const std::string& workflow_id, model::ActivityEntry entry) override {
    auto workflows = workflows_.lock();
    if (!workflows) return;
    for (auto& w : **workflows) {
      if (w.config.id == workflow_id) {
        w.add_activity(std::move(entry));
        return;
      }
    }
  }

  std::expected<std::vector<std::string>, std::string> input_folders() override {
    auto workflows = workflows_.lock();
    if (!workflows) return std::unexpected(workflows.error().message());
    std::vector<std::string> folders;
    // One folder per workflow in list order, duplicates kept; the result is a copy, so callers
    // hold no lock.
    for (const auto& w : **workflows) folders.push_back(w.config.folder_in);
    return folders;
  }

 private:
  SessionSource session_;
  util::Guarded<std::vector<model::Workflow>>& workflows_;
  EventShellPtr shell_;
};

}  // namespace

watcher::EnginePortPtr make_engine_port(SessionSource session,
                                        util::Guarded<std::vector<model::Workflow>>& workflows,
                                        EventShellPtr shell) {
  return std::make_shared<EnginePortAdapter>(session, workflows, std::move(shell));
}

}  // namespace app
