#pragma once
// STUBS: stand-ins for start-up pieces that other modules bring and that have not landed yet.
// Each is replaced by the real function as soon as its module is in the tree.

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_config.hpp"
#include "shell/app_handle.hpp"
#include "util/runtime.hpp"
#include "workflow/workflow.hpp"

namespace app::stub {

// STUB (logging): the "app_lib" logger.
inline std::shared_ptr<spdlog::logger> app_log() {
  if (auto l = spdlog::get("app_lib")) return l;
  auto l = spdlog::stdout_logger_mt("app_lib");
  l->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%^%l%$] %v", spdlog::pattern_time_type::utc);
  return l;
}

// STUB (logging): leaves every pairingToken value out of a text.
inline std::string redact_pairing_tokens(std::string text) {
  const std::string key = "pairingToken=";
  for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) {
    pos += key.size();
    auto end = text.find_first_of("&#\" ,]'", pos);
    text.erase(pos, end == std::string::npos ? std::string::npos : end - pos);
  }
  return text;
}

// STUB (configuration store): the configuration read at start-up.
inline AppConfig load_config() { return AppConfig{}; }

// STUB (session): starts pairing for each tavrelund://connect link.
inline void process_deep_link_urls(shell::AppHandlePtr, const std::vector<std::string>& urls) {
  for (const auto& u : urls)
    app_log()->info("pairing not available yet: {}", redact_pairing_tokens(u));
}

// STUB (session): the periodic session check.
inline asio::awaitable<void> periodic_auth_check(shell::AppHandlePtr) { co_return; }

// STUB (updates): the one-shot update check after start-up.
inline asio::awaitable<void> startup_update_check(shell::AppHandlePtr) { co_return; }

// STUB (hotfolder engine): starts watching one workflow.
inline void start_watching(workflow::Workflow& w, shell::AppHandlePtr) { w.status.active = true; }
// STUB (hotfolder engine): stops watching one workflow.
inline void stop_watching(workflow::Workflow& w) {
  w.status.active = false;
  w.watcher.reset();
  if (w.stop_flag) w.stop_flag->store(true);
  w.stop_flag.reset();
}

}  // namespace app::stub
