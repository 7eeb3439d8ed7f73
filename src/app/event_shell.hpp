#pragma once
// What the session check and the workflows' watchers need of the shell: sending events to the
// page.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace app {

class EventShell {
 public:
  virtual ~EventShell() = default;

  // Sends an event to the page; callable from any thread. A failed emission is ignored.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

using EventShellPtr = std::shared_ptr<EventShell>;

}  // namespace app
