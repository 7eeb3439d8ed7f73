/*
 * Desktop commands: a folder is resolved and checked before the platform is asked to open it, only
 * http and https addresses may be opened, and the default base folder is built under the user's
 * home folder.
 */
#include "app/desktop_commands.hpp"

#include <fmt/format.h>
#include <filesystem>

#include "platform/folders.hpp"
#include "platform/open_program.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/utf8.hpp"

namespace app {

namespace fs = std::filesystem;

std::expected<void, std::string> open_folder(const std::string& path) {
  std::error_code ec;
  auto canonical = path.empty() ? fs::path() : fs::canonical(path, ec);
  // An empty path skips canonical and leaves ec clear, so it is set here to report a missing
  // folder.
  if (path.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) {
    util::app_log().error("open_folder: cannot resolve '{}': {}", path, util::os_error_text(ec));
    return std::unexpected(fmt::format("Folder not found or inaccessible: {}", path));
  }
  if (!fs::is_directory(canonical, ec)) {
    return std::unexpected(fmt::format("Not a folder: {}", util::lossy_utf8(canonical.native())));
  }
  return platform::start_open_program(util::lossy_utf8(canonical.native()));
}

std::expected<void, std::string> open_url(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return std::unexpected(fmt::format("Refusing to open non-http(s) URL: {}", url));
  }
  return platform::start_open_program(url);
}

std::string get_default_base_path() {
  // Without a home folder, the result is only the relative folder name.
  auto home = platform::home_folder().value_or(fs::path());
  return util::lossy_utf8((home / "Tavrelund").native());
}

}  // namespace app
