#pragma once
// The release manifest served at the update endpoints (docs/update-manifest.md).

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/updater.hpp"
#include "util/json_record.hpp"

namespace app::updates {

struct PlatformPackage {
  std::string url;
  std::string signature;
};

const util::json::Record<PlatformPackage>& json_record(std::type_identity<PlatformPackage>);

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<shell::ReleaseTime> pub_date;
  std::map<std::string, PlatformPackage> platforms;
};

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text);

// The manifest's name for the platform this program was built for, e.g. "linux-x86_64".
std::string_view this_platform();

}  // namespace app::updates
