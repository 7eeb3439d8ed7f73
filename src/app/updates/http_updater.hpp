#pragma once
// The program's updater: release manifest over HTTPS from fixed endpoints, minisign-signed
// packages, installation by replacing the executable.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/updater.hpp"

namespace app::updates {

struct UpdaterSettings {
  std::vector<std::string> endpoints;            // manifest addresses, tried in order
  std::string pubkey;                            // base64 text of a minisign public-key file
  std::string windows_install_mode = "passive";  // for a Windows installer; unused on Linux
  // Below: only tests set these.
  std::string ca_file;               // empty: the system's trust store
  std::filesystem::path executable;  // empty: the running program
};

// The values built into the program (CMake cache variables TAVRELUND_UPDATE_ENDPOINTS and
// TAVRELUND_UPDATE_PUBKEY); nothing at run time can change them.
UpdaterSettings release_updater_settings();

class HttpUpdater : public shell::Updater {
 public:
  explicit HttpUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  std::expected<std::shared_ptr<shell::UpdateClient>, std::string> obtain(
      shell::QuitCheck quitting) override;

 private:
  UpdaterSettings settings_;
};

}  // namespace app::updates
