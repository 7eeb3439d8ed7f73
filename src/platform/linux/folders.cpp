/*
 * Finds the per-user folders. The home folder comes from HOME first and otherwise from the user's
 * password entry. An XDG variable counts only when it holds an absolute path; otherwise a folder
 * under the home folder is used. The runtime folder has no fallback and must pass ownership and
 * mode checks.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

// XDG variables count only when they hold an absolute path.
std::optional<fs::path> xdg_folder(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it gives no size; a 16384-byte buffer is used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // Success needs a found entry with a non-empty home folder; any failure falls through to none.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> config_folder() {
  if (auto xdg = xdg_folder("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> app_data_folder() {
  if (auto base = config_folder()) return *base / "TavrelundConnect";
  if (auto home = home_folder()) return *home / "TavrelundConnect";
  return std::nullopt;
}

std::optional<fs::path> app_log_folder() {
  if (auto xdg = xdg_folder("XDG_STATE_HOME")) return *xdg / "com.tavrelund.connect";
  if (auto home = home_folder()) return *home / ".local" / "state" / "com.tavrelund.connect";
  return std::nullopt;
}

std::optional<fs::path> private_runtime_folder() {
  auto folder = xdg_folder("XDG_RUNTIME_DIR");
  struct stat st {};
  // lstat rather than stat, so a link to a folder is refused rather than followed.
  if (!folder || lstat(folder->c_str(), &st) != 0) return std::nullopt;
  // The permission bits must be exactly 0700: 0750, or 0700 with a sticky bit, is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace platform
