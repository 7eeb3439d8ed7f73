#include "app/engine_port_adapter.hpp"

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

  std::expected<watcher::Connection, std::string> connection() override {
    auto config = core_->state.config.lock();
    if (!config) return std::unexpected(config.error().message());
    return watcher::Connection{(*config)->server_url, (*config)->api_base,
                               (*config)->auth_token.value_or(""), (*config)->client_id};
  }

  asio::awaitable<std::expected<std::string, std::string>> refresh_token(
      const std::string& server_url, const std::string& api_base) override {
    co_return co_await refresh_and_save_token(*core_, server_url, api_base);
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
