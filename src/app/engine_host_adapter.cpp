/*
 * Adapts the application handle to the hotfolder engine's host interface. Runtime, events,
 * connection details, token refresh and activity records all go through the shared handle, which
 * the adapter keeps alive.
 */
#include "app/engine_host_adapter.hpp"

#include "app/token_refresh.hpp"
#include "model/app_state.hpp"

namespace app {
namespace {

class EngineHostAdapter final : public watcher::EngineHost {
 public:
  explicit EngineHostAdapter(shell::AppHandlePtr app) : app_(std::move(app)) {}

  util::Runtime& runtime() override { return app_->runtime(); }

  void emit(const std::string& event, std::string_view payload) override {
    // The payload is sent as a JSON string value, not parsed, and any exception from emitting is
    // swallowed so it never reaches the engine.
    try {
      app_->emit(event, nlohmann::ordered_json(std::string(payload)));
    } catch (...) {
    }
  }

  std::expected<watcher::Connection, std::string> connection() override {
    auto config = app_->state().config.lock();
    if (!config) return std::unexpected(config.error().message());
    // A missing access token becomes an empty string, and the config lock is held only while these
    // fields are copied.
    return watcher::Connection{(*config)->server_url, (*config)->api_base,
                               (*config)->auth_token.value_or(""), (*config)->client_id};
  }

  asio::awaitable<std::expected<std::string, std::string>> refresh_token(
      const std::string& server_url, const std::string& api_base) override {
    co_return co_await refresh_and_save_token(*app_, server_url, api_base);
  }

  void record_activity(const std::string& workflow_id, model::ActivityEntry entry) override {
    auto workflows = app_->state().workflows.lock();
    // A poisoned lock or an unknown workflow id drops the entry silently, and only the first
    // workflow with a matching id receives it.
    if (!workflows) return;
    for (auto& w : **workflows) {
      if (w.config.id == workflow_id) {
        w.add_activity(std::move(entry));
        return;
      }
    }
  }

 private:
  shell::AppHandlePtr app_;
};

}  // namespace

watcher::EngineHostPtr make_engine_host(shell::AppHandlePtr app) {
  return std::make_shared<EngineHostAdapter>(std::move(app));
}

}  // namespace app
