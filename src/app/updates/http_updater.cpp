/*
 * Implements the shell's updater over HTTPS. HttpUpdater::obtain validates its settings and builds
 * an HttpUpdateClient. The client fetches a release manifest from the endpoints, compares the
 * offered version with the program's by semantic-version precedence, and picks this platform's
 * package. Installing streams the package into an ExecutableWriter beside the executable and
 * reports each chunk. It then verifies the minisign signature over the writer's running hash
 * before the writer renames the file into place. Each failure returns text naming its stage, and
 * the writer removes its partial file unless the rename happened.
 */
#include "app/updates/http_updater.hpp"

#include <fmt/format.h>

#include "api_client/address_redaction.hpp"
#include "app/updates/install_executable.hpp"
#include "app/updates/minisign.hpp"
#include "app/updates/release_manifest.hpp"
#include "app/updates/semver.hpp"
#include "app/updates/update_http.hpp"
#include "platform/restart.hpp"

namespace app::updates {
namespace {

// Byte limits passed to http_get and http_stream: 1 << 20 (1 MiB) for a manifest and 1 << 30 (1
// GiB) for a package.
constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::size_t kMaxPackage = std::size_t{1} << 30;

class HttpUpdateClient : public shell::UpdateClient {
 public:
  HttpUpdateClient(std::vector<std::string> endpoints, MinisignKey key, HttpOptions http,
                   std::filesystem::path executable)
      : endpoints_(std::move(endpoints)),
        key_(key),
        http_(std::move(http)),
        executable_(std::move(executable)) {}

  std::expected<std::optional<shell::UpdateRelease>, std::string> check(
      const std::string& current_version) override {
    // The program's own version is parsed first, so a bad version fails before any network request
    // is made.
    auto current = parse_semver(current_version);
    if (!current) return std::unexpected(fmt::format("the program's version: {}", current.error()));
    auto fetched = fetch_manifest();
    if (!fetched) return std::unexpected(fetched.error());
    auto& [manifest, offered] = *fetched;
    // An offered version equal to or older than the current one gives an empty optional, not an
    // error. For example, offered 1.2.0 against current 1.2.0 compares as 0.
    if (compare_precedence(offered, *current) <= 0) return std::optional<shell::UpdateRelease>();
    // A missing package for this platform is an error only once the release is known to be newer.
    auto package = manifest.platforms.find(std::string(this_platform()));
    if (package == manifest.platforms.end()) {
      return std::unexpected(
          fmt::format("release {} has no package for {}", manifest.version, this_platform()));
    }
    return shell::UpdateRelease{manifest.version, manifest.notes, manifest.pub_date,
                                package->second.url, package->second.signature};
  }

  std::expected<void, std::string> download_and_install(
      const shell::UpdateRelease& release, const shell::ChunkCallback& on_chunk,
      const shell::DownloadedCallback& on_done) override {
    // The package goes to disk as it arrives, never whole into memory.
    ExecutableWriter package(executable_);
    if (auto opened = package.open(); !opened) {
      return std::unexpected(fmt::format("installation failed: {}", opened.error()));
    }
    // The chunk callback records a disk write failure here before returning it. This lets a write
    // failure be reported as an installation failure rather than as a download failure.
    std::optional<std::string> write_error;
    HttpChunkFn chunk =
        [&](std::string_view data,
            std::optional<std::uint64_t> total) -> std::expected<void, std::string> {
      if (auto written = package.append(data); !written) {
        write_error = written.error();
        return written;
      }
      // on_chunk runs only after the bytes are on disk and added to the hash.
      if (on_chunk) on_chunk(data.size(), total);
      return {};
    };
    auto downloaded = http_stream(release.url, http_, kMaxPackage, chunk);
    // Checked before downloaded, so a write failure is reported with its own text whatever
    // http_stream returned.
    if (write_error) return std::unexpected(fmt::format("installation failed: {}", *write_error));
    if (!downloaded) return std::unexpected(fmt::format("download failed: {}", downloaded.error()));
    // on_done fires once the whole body is on disk but before the quit and signature checks. A
    // package that is then refused has therefore already announced its installation.
    if (on_done) on_done();
    // A package complete just as the program quits is not put in place.
    if (http_.quitting && http_.quitting()) {
      return std::unexpected(fmt::format("installation failed: {}", quitting_error(release.url)));
    }
    // The signature is checked against the hash taken while writing. The release's version is
    // passed in, so the signed trusted comment must name exactly that version.
    if (auto verified = verify_minisign(package.hash(), release.signature, key_, release.version);
        !verified) {
      return std::unexpected(fmt::format("signature check failed: {}", verified.error()));
    }
    if (auto installed = package.install(); !installed) {
      return std::unexpected(fmt::format("installation failed: {}", installed.error()));
    }
    return {};
  }

 private:
  // The first endpoint that answers with a readable manifest wins.
  std::expected<std::pair<ReleaseManifest, SemVer>, std::string> fetch_manifest() {
    // Each endpoint's error is appended, joined by "; ", so when all endpoints fail the caller
    // sees every reason in endpoint order.
    std::string failures;
    for (const auto& endpoint : endpoints_) {
      auto read = [&]() -> std::expected<std::pair<ReleaseManifest, SemVer>, std::string> {
        // An error from http_get is passed on as it is; the endpoint prefix is added only to the
        // parse errors below.
        auto body = http_get(endpoint, http_, kMaxManifest);
        if (!body) return std::unexpected(body.error());
        auto manifest = parse_release_manifest(*body);
        if (!manifest) return std::unexpected(fmt::format("{}: {}", endpoint, manifest.error()));
        auto offered = parse_semver(manifest->version);
        if (!offered) {
          return std::unexpected(
              fmt::format("{}: the offered version: {}", endpoint, offered.error()));
        }
        return std::pair(std::move(*manifest), std::move(*offered));
      }();
      if (read) return read;
      if (!failures.empty()) failures += "; ";
      failures += read.error();
    }
    return std::unexpected(failures);
  }

  std::vector<std::string> endpoints_;
  MinisignKey key_;
  HttpOptions http_;
  std::filesystem::path executable_;
};

}  // namespace

std::expected<std::shared_ptr<shell::UpdateClient>, std::string> HttpUpdater::obtain(
    shell::QuitCheck quitting) {
  // All settings are checked on every call. An empty endpoint list, any non-https endpoint or a
  // bad key refuses the whole updater.
  if (settings_.endpoints.empty())
    return std::unexpected(std::string("no update endpoints are set"));
  for (const auto& endpoint : settings_.endpoints) {
    if (!endpoint.starts_with("https://")) {
      // The endpoint is reported through address_without_query rather than as written.
      return std::unexpected(fmt::format("update endpoint {} is not an https address",
                                         api_client::address_without_query(endpoint)));
    }
  }
  auto key = parse_minisign_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  // An empty executable setting falls back to the running program's path.
  auto executable = settings_.executable;
  if (executable.empty()) {
    auto running = platform::executable_path();
    if (!running) return std::unexpected(running.error());
    executable = *running;
  }
  // Each call builds a new client holding its own copies of the endpoints and key, the CA file and
  // this call's quit check.
  return std::make_shared<HttpUpdateClient>(settings_.endpoints, *key,
                                            HttpOptions{settings_.ca_file, std::move(quitting)},
                                            std::move(executable));
}

}  // namespace app::updates
