#include "app/updates/release_manifest.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/updates/release_time.hpp"

namespace app::updates {
namespace {

std::expected<std::string, std::string> text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::unexpected(fmt::format("`{}` is missing or not a text", key));
  }
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text_field(
    const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a text", key));
  return it->get<std::string>();
}

std::expected<ReleaseManifest, std::string> read_manifest(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::unexpected(std::string("not a JSON object"));
  ReleaseManifest manifest;
  auto version = text_field(doc, "version");
  if (!version) return std::unexpected(version.error());
  manifest.version = *version;
  auto notes = optional_text_field(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = *notes;
  auto date = optional_text_field(doc, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date) {
    auto time = parse_rfc3339(**date);
    if (!time) return std::unexpected(fmt::format("`pub_date`: {}", time.error()));
    manifest.pub_date = *time;
  }
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return std::unexpected(std::string("`platforms` is missing or not an object"));
  }
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object())
      return std::unexpected(fmt::format("`platforms.{}` is not an object", name));
    auto url = text_field(entry, "url");
    if (!url) return std::unexpected(fmt::format("`platforms.{}`: {}", name, url.error()));
    auto signature = text_field(entry, "signature");
    if (!signature)
      return std::unexpected(fmt::format("`platforms.{}`: {}", name, signature.error()));
    manifest.platforms[name] = {*url, *signature};
  }
  return manifest;
}

}  // namespace

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("the release manifest is not JSON"));
  auto manifest = read_manifest(doc);
  if (!manifest)
    return std::unexpected(fmt::format("the release manifest is malformed: {}", manifest.error()));
  return manifest;
}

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
