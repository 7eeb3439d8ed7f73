#include "platform/folder_paths.hpp"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace platform {

fs::path comparable_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path normal = fs::absolute(folder, ec);
  normal = (ec ? folder : normal).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  if (comparable_folder(a) == comparable_folder(b)) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
         S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace platform
