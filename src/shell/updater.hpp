#pragma once
// The updater plug-in as the core sees it. The shell fills the handle's updater slot with one
// (the program's own: app::updates::HttpUpdater with release_updater_settings()); tests build
// one with their own endpoints and key.
//
// The calls of UpdateClient block on the network and the disk: run them on the blocking pool
// (util::run_blocking), never on a runtime worker or the main thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/utc_time.hpp"

namespace shell {

// A publication time as the manifest gave it: the instant and the UTC offset it was written in.
struct ReleaseTime {
  util::UtcTime utc;
  int offset_seconds = 0;
};

// A newer release offered by the manifest.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<ReleaseTime> pub_date;
  std::string url;        // the package for this platform
  std::string signature;  // its minisign signature (base64 of the signature file)
};

// Called for every received chunk with its length and the size the server announced, if any.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
// Called once when the whole package has arrived, before it is verified and installed.
using DownloadedCallback = std::function<void()>;

class UpdateClient {
 public:
  virtual ~UpdateClient() = default;

  // Fetches the release manifest (the endpoints in order) and compares its version with
  // `current_version`: a newer release, nothing, or an error text.
  virtual std::expected<std::optional<UpdateRelease>, std::string> check(
      const std::string& current_version) = 0;

  // Downloads the release's package, verifies its signature against the built-in key and
  // installs it over the running program. Nothing is installed unless the signature holds; a
  // failure at any point leaves the installed program as it was.
  virtual std::expected<void, std::string> download_and_install(
      const UpdateRelease& release, const ChunkCallback& on_chunk,
      const DownloadedCallback& on_done) = 0;
};

// Answers true once the program quits.
using QuitCheck = std::function<bool()>;

class Updater {
 public:
  virtual ~Updater() = default;

  // Reads the fixed endpoints and key; an error text when they are unusable. Once `quitting`
  // answers true, the client's transfers end at once and fail, and nothing more is installed.
  virtual std::expected<std::shared_ptr<UpdateClient>, std::string> obtain(QuitCheck quitting) = 0;
};

}  // namespace shell
