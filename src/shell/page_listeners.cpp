/*
 * Counts page listeners per event name and holds payloads for names without one. The first
 * subscription for a name releases its held payloads and erases them.
 */
#include "shell/page_listeners.hpp"

#include <utility>

namespace shell {

bool PageListeners::deliver_or_hold(const std::string& name,
                                    const nlohmann::ordered_json& payload) {
  if (auto it = listeners_.find(name); it != listeners_.end() && it->second > 0) return true;
  auto& held = held_[name];
  // Once kHeldPerName payloads are held, each new one drops the oldest, so at most 256 are kept
  // per name.
  if (held.size() >= kHeldPerName) held.erase(held.begin());
  held.push_back(payload);
  return false;
}

std::vector<nlohmann::ordered_json> PageListeners::subscribed(const std::string& name) {
  // The count rises even when nothing is held, so later events for this name are delivered
  // directly.
  ++listeners_[name];
  auto it = held_.find(name);
  if (it == held_.end()) return {};
  auto held = std::move(it->second);
  held_.erase(it);
  return held;
}

void PageListeners::unsubscribed(const std::string& name) {
  // The count never drops below zero, so an unsubscribe without a matching subscribe does nothing.
  if (auto it = listeners_.find(name); it != listeners_.end() && it->second > 0) --it->second;
}

}  // namespace shell
