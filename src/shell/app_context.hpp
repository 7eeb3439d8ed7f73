#pragma once
// The fixed application configuration, read once at start from the text built into the program:
// identity, the one window, the plug-in settings and the package information the shell reports.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool resizable = true;
  bool devtools = false;
  bool drag_drop_enabled = true;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageInfo {
  std::string name;  // the product name
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::vector<std::string> icons;
  nlohmann::json plugins = nlohmann::json::object();  // plug-in name -> its settings

  const WindowConfig* window(std::string_view label) const;
  // The URL schemes that the deep-link plug-in claims.
  std::vector<std::string> deep_link_schemes() const;
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Reads the configuration text; any value that does not read ends the building with its reason.
std::expected<AppContext, std::string> build_app_context(std::string_view config_text);

}  // namespace shell
