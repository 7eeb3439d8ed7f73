/*
 * Parses the JSON release manifest through util::json records. The text is first read into
 * ManifestText with the publication time still as text. That time is then parsed as RFC 3339 into
 * ReleaseManifest's pub_date. A manifest with a malformed field, or with a pub_date that is not a
 * valid time, fails as a whole with text saying so.
 */
#include "app/updates/release_manifest.hpp"

#include <fmt/format.h>

#include "app/updates/release_time.hpp"
#include "util/json_record.hpp"

namespace app::updates {
namespace {

// The manifest as written; versions and times are read from their texts afterwards.
struct ManifestText {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformPackage> platforms;
};

const util::json::Record<ManifestText>& json_record(std::type_identity<ManifestText>) {
  using namespace util::json;
  // Built once on first use; version and platforms are required, while notes and pub_date may be
  // absent.
  static const Record<ManifestText> record{
      "ReleaseManifest",
      {
          required_field("version", &ManifestText::version),
          optional_field("notes", &ManifestText::notes),
          optional_field("pub_date", &ManifestText::pub_date),
          required_field("platforms", &ManifestText::platforms),
      }};
  return record;
}

}  // namespace

const util::json::Record<PlatformPackage>& json_record(std::type_identity<PlatformPackage>) {
  using namespace util::json;
  // Both url and signature must be present in each platform entry.
  static const Record<PlatformPackage> record{
      "PlatformPackage",
      {
          required_field("url", &PlatformPackage::url),
          required_field("signature", &PlatformPackage::signature),
      }};
  return record;
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
  auto read = util::json::read_text<ManifestText>(text);
  if (!read)
    return std::unexpected(fmt::format("the release manifest is malformed: {}", read.error()));
  // pub_date starts empty and stays so when the manifest has none.
  ReleaseManifest manifest{read->version, read->notes, std::nullopt, std::move(read->platforms)};
  if (read->pub_date) {
    auto time = parse_rfc3339(*read->pub_date);
    if (!time) {
      return std::unexpected(
          fmt::format("the release manifest is malformed: `pub_date`: {}", time.error()));
    }
    manifest.pub_date = *time;
  }
  return manifest;
}

// Chosen at compile time; any other target fails to build rather than asking for a wrong package.
std::string_view this_platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform name for this build target"
#endif
}

}  // namespace app::updates
