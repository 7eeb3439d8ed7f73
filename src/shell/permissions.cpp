/*
 * Checks a plug-in call against the grant's fixed entries. A call is allowed when one entry
 * matches plugin, command and window exactly and, for an entry marked local-only, the caller is
 * local.
 */
#include "shell/permissions.hpp"

#include <fmt/format.h>

namespace shell {

bool PermissionGrant::allows(std::string_view plugin, std::string_view command,
                             std::string_view window_label, bool local_origin) const {
  for (const auto& e : entries_) {
    // An entry without a plug-in name matches nothing.
    if (e.plugin == nullptr) continue;
    if (plugin == e.plugin && command == e.command && window_label == e.window &&
        (local_origin || !e.local_only)) {
      return true;
    }
  }
  return false;
}

std::string refused_text(std::string_view plugin, std::string_view command,
                         std::string_view window_label) {
  return fmt::format("{}.{} not allowed: the permission grant of window `{}` does not include it",
                     plugin, command, window_label);
}

}  // namespace shell
