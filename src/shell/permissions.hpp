#pragma once
// The page's permission grant, fixed when the program is built: which plug-in commands the page
// may call, from which window, for the page served from the embedded assets only.

#include <span>
#include <string>
#include <string_view>

#include "shell/embedded.hpp"

namespace shell {

class PermissionGrant {
 public:
  explicit PermissionGrant(std::span<const GrantEntry> entries) : entries_(entries) {}

  // `local_origin` tells whether the calling page is the embedded page (not a remote address).
  bool allows(std::string_view plugin, std::string_view command, std::string_view window_label,
              bool local_origin) const;

 private:
  std::span<const GrantEntry> entries_;
};

// The answer to a plug-in command that the grant does not cover.
std::string refused_text(std::string_view plugin, std::string_view command,
                         std::string_view window_label);

}  // namespace shell
