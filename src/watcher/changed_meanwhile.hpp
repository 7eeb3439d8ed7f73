#pragma once
// Telling the file a run uploaded from a newer version saved over it meanwhile.

#include <filesystem>
#include <optional>

#include "platform/file_identity.hpp"

namespace watcher {

// Whether another file than the one `uploaded` names (a newer version saved over it) is at `path`
// now; logs it when so. A file that is gone is no other file.
bool changed_meanwhile(const std::filesystem::path& path,
                       const std::optional<platform::FileIdentity>& uploaded);

}  // namespace watcher
