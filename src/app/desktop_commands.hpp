#pragma once
// Commands that reach the desktop: show a folder, open a web address, the default parent folder
// of new workflows.

#include <expected>
#include <string>

namespace app {

std::expected<void, std::string> open_folder(const std::string& path);
std::expected<void, std::string> open_url(const std::string& url);
std::string get_default_base_path();

}  // namespace app
