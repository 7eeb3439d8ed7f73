/*
 * Runs the program's update check and install on top of the shell's updater plug-in. Each entry
 * point first gets a client through obtain. It then runs the client's blocking calls on the
 * runtime's blocking pool through run_blocking, and turns a found release into the page's JSON
 * with update_info. The two commands return failures as text and also log them; the start-up check
 * only logs them. install_update checks again rather than reusing an earlier answer, and it
 * restarts the shell only after the install succeeded.
 */
#include "app/update_commands.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/updates/release_time.hpp"
#include "util/debug_text.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/timing.hpp"

namespace app {
namespace {

using Client = std::shared_ptr<shell::UpdateClient>;
using CheckResult = std::expected<std::optional<shell::UpdateRelease>, std::string>;

// The quit check captures runtime by reference, so the runtime must outlive every client obtained
// here.
std::expected<Client, std::string> obtain(util::Runtime& runtime, UpdateShell& shell) {
  shell::Updater* updater = shell.updater();
  if (!updater) return std::unexpected(std::string("no updater is registered"));
  // The transfers run on the blocking pool, which the quit joins: they end as it begins.
  return updater->obtain([&runtime] { return runtime.stopping(); });
}

// The work is a named local: g++ 12 destroys a temporary lambda inside co_await twice.
asio::awaitable<CheckResult> check(util::Runtime& runtime, Client client, std::string version) {
  // client and version are copied into the lambda, so the blocking task holds its own reference to
  // the client and its own version text while this coroutine waits.
  auto work = [client, version] { return client->check(version); };
  co_return co_await util::run_blocking(runtime, std::move(work));
}

}  // namespace

// The keys are always written in this order. notes and pubDate become JSON null when the release
// lacks them, and a present pub_date is formatted by pub_date_text.
nlohmann::ordered_json update_info(const shell::UpdateRelease& release,
                                   const std::string& current_version) {
  nlohmann::ordered_json info;
  info["version"] = release.version;
  info["currentVersion"] = current_version;
  info["notes"] =
      release.notes ? nlohmann::ordered_json(*release.notes) : nlohmann::ordered_json(nullptr);
  info["pubDate"] = release.pub_date
                        ? nlohmann::ordered_json(updates::pub_date_text(*release.pub_date))
                        : nlohmann::ordered_json(nullptr);
  return info;
}

asio::awaitable<void> startup_update_check(util::Runtime& runtime, UpdateShellPtr shell) {
  // Nothing is asked of the shell until the delay has passed.
  co_await util::sleep_for(util::timing().update_check_delay);
  const std::string version = shell->package_version();
  auto client = obtain(runtime, *shell);
  if (!client) {
    util::app_log().warn("Updater unavailable on startup: {}", client.error());
    co_return;
  }
  auto found = co_await check(runtime, *client, version);
  if (!found) {
    util::app_log().warn("Startup update check failed: {}", found.error());
    co_return;
  }
  // An empty optional means the offered version is not newer; this is logged at info level, not as
  // a failure.
  if (!*found) {
    util::app_log().info("Startup update check: no update");
    co_return;
  }
  util::app_log().info("Startup update check: {} → {} available", version, (*found)->version);
  shell->emit("update-available", update_info(**found, version));
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> check_for_updates(
    util::Runtime& runtime, UpdateShell& shell) {
  // The version is read once, so the same text is both compared and reported as currentVersion.
  const std::string version = shell.package_version();
  auto client = obtain(runtime, shell);
  if (!client) {
    auto text = fmt::format("Updater not configured: {}", client.error());
    util::app_log().warn("{}", text);
    co_return std::unexpected(text);
  }
  auto found = co_await check(runtime, *client, version);
  if (!found) {
    auto text = fmt::format("Update check failed: {}", found.error());
    util::app_log().warn("{}", text);
    co_return std::unexpected(text);
  }
  if (!*found) {
    util::app_log().info("No update available (current: {})", version);
    // No update is a success carrying JSON null, so the page can tell "none" apart from a failed
    // check.
    co_return nlohmann::ordered_json(nullptr);
  }
  util::app_log().info("Update available: {} → {} (notes: {})", version, (*found)->version,
                       util::debug_optional((*found)->notes));
  co_return update_info(**found, version);
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> install_update(
    util::Runtime& runtime, UpdateShell& shell) {
  auto client = obtain(runtime, shell);
  if (!client) co_return std::unexpected(fmt::format("Updater not configured: {}", client.error()));
  auto found = co_await check(runtime, *client, shell.package_version());
  if (!found) co_return std::unexpected(fmt::format("Update check failed: {}", found.error()));
  // Unlike check_for_updates, having no newer release is an error here, because there is nothing
  // to install.
  if (!*found) co_return std::unexpected(std::string("No update available"));
  const shell::UpdateRelease release = std::move(**found);
  util::app_log().info("Installing update {} (downloading…)", release.version);

  // Both callbacks run on the blocking thread of this one download.
  std::uint64_t downloaded = 0;
  // downloaded lives in the coroutine frame, which stays alive while the coroutine waits below. It
  // grows by each chunk's length, e.g. 4096 then 8192 after two chunks of 4096 bytes. A missing
  // total is sent as 0.
  shell::ChunkCallback on_chunk = [&shell, &downloaded](std::size_t length,
                                                        std::optional<std::uint64_t> total) {
    downloaded += length;
    shell.emit("update-download-progress",
               {{"downloaded", downloaded}, {"total", total.value_or(0)}});
  };
  shell::DownloadedCallback on_done = [&shell] {
    util::app_log().info("Update download complete, installing…");
    shell.emit("update-install-starting", nullptr);
  };
  // The lambda captures client, release and both callbacks by reference; all of them stay in the
  // suspended frame until run_blocking finishes.
  auto work = [&] { return (*client)->download_and_install(release, on_chunk, on_done); };
  auto installed = co_await util::run_blocking(runtime, std::move(work));
  if (!installed) {
    auto text = fmt::format("Update install failed: {}", installed.error());
    util::app_log().error("{}", text);
    co_return std::unexpected(text);
  }
  util::app_log().info("Update installed, relaunching…");
  // restart does not return on success, so the null reply below is sent only when it does return.
  shell.restart();
  co_return nlohmann::ordered_json(nullptr);
}

}  // namespace app
