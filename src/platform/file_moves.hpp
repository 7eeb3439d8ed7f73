#pragma once
// Moving a file to a name that nothing may hold yet.

#include <filesystem>
#include <system_error>

namespace platform {

// Renames `from` to `to` unless `to` already names something: then fails with file_exists and
// leaves both alone. Across file systems it fails with cross_device_link.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

}  // namespace platform
