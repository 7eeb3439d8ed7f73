#pragma once
// What the update commands need of the shell: its updater plug-in, the version it reports, the
// progress events and the restart into the installed program.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/updater.hpp"

namespace app {

class UpdateShell {
 public:
  virtual ~UpdateShell() = default;

  // Sends an event to the page; callable from any thread. A failed emission is ignored.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

  virtual std::string package_version() = 0;

  // Replaces the process with the program anew; does not return on success.
  virtual void restart() = 0;

  // The updater plug-in, or null when none is registered.
  virtual shell::Updater* updater() = 0;
};

using UpdateShellPtr = std::shared_ptr<UpdateShell>;

}  // namespace app
