#include "app/engine_port_adapter.hpp"

#include "app/stored_session.hpp"
#include "app/token_refresh.hpp"

namespace app {
namespace {

class EnginePortAdapter final : public watcher::EnginePort {
 public:
  EnginePortAdapter(AppCorePtr core, EventShellPtr shell)
      : core_(std::move(core)), shell_(std::move(shell)) {}

  util::Runtime& runtime() override { return core_->runtime; }

  void emit(const std::string& event, std::string_view payload) override {
    try {
      shell_->emit(event, nlohmann::ordered_json(std::string(payload)));
    } catch (...) {
    }
  }

  // Uploads are tried even without a stored token: the server's answer decides.
  std::expected<api_client::Session, std::string> session() override {
    auto stored = stored_session(core_->state.config);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return std::move(stored->session);
  }

  asio::awaitable<std::expected<std::string, std::string>> refresh_token(
      const api_client::Session& rejected) override {
    co_return co_await refresh_and_save_token(*core_, rejected.server_url, rejected.api_base);
  }

  void record_activity(const std::string& workflow_id, model::ActivityEntry entry) override {
    auto workflows = core_->state.workflows.lock();
    if (!workflows) return;
    for (auto& w : **workflows) {
      if (w.config.id == workflow_id) {
        w.add_activity(std::move(entry));
        return;
      }
    }
  }

 private:
  AppCorePtr core_;
  EventShellPtr shell_;
};

}  // namespace

watcher::EnginePortPtr make_engine_port(AppCore& core, EventShellPtr shell) {
  return std::make_shared<EnginePortAdapter>(core.shared_from_this(), std::move(shell));
}

}  // namespace app
