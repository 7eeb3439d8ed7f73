/*
 * Brings folder texts to one comparable form.
 */
#include "platform/folder_paths.hpp"

namespace fs = std::filesystem;

namespace platform {

fs::path comparable_folder(const fs::path& folder) {
  std::error_code ec;
  // When the path cannot be made absolute, the text as given is normalised instead.
  fs::path normal = fs::absolute(folder, ec);
  normal = (ec ? folder : normal).lexically_normal();
  // "/a/in/" normalises to "/a/in/", which has an empty filename, so it becomes "/a/in". "/" has
  // no relative path and stays.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace platform
