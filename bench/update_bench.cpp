// Downloading and installing a large update package through the program's updater.
//
//   update_bench [size_mib=200]
//
// A signed package of `size_mib` MiB is offered by a loopback HTTPS server in a child process (so
// its memory is not counted); the updater checks, downloads, verifies and installs it over a
// stand-in executable. Printed: the time, and the peak resident memory of this process above
// what it used before the download.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/updates/http_updater.hpp"
#include "child_server.hpp"
#include "peak_memory.hpp"
#include "support/test_support.hpp"
#include "update_fixtures.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr const char* kVersion = "1.0.4";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The server's side: a manifest offering kVersion and the signed package.
std::string serve_package(std::uint64_t size) {
  static updatetest::UpdateServer server;  // lives until the child ends
  std::string package =
      "\x7f"
      "ELF";
  package.reserve(size);
  for (std::uint64_t i = package.size(); i < size; ++i) package += static_cast<char>(i * 131 + 7);
  const auto signature = updatetest::sign(package, updatetest::material().release_key,
                                          std::string("version:") + kVersion);
  nlohmann::json manifest = {
      {"version", kVersion},
      {"platforms",
       {{"linux-x86_64", {{"url", server.url("/package")}, {"signature", signature}}}}}};
  server.set("/latest.json", updatetest::Reply::of(manifest.dump()));
  server.set("/package", updatetest::Reply::of(std::move(package)));
  return server.url("/latest.json");
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size_mib = argc > 1 ? std::stoull(argv[1]) : 200;
  const std::uint64_t size = size_mib << 20;

  const auto& material = updatetest::material();  // made before the fork, so both sides share it
  auto server = bench::start_child([size] { return serve_package(size); });

  testsupport::TempDir dir;
  const auto executable = dir.path() / "tavrelund-connect";
  testsupport::write_file(executable,
                          "\x7f"
                          "ELF old program");
  fs::permissions(executable, fs::perms::owner_all);
  app::updates::UpdaterSettings settings;
  settings.endpoints = {server.url};
  settings.pubkey = material.release_key.pubkey;
  settings.ca_file = material.ca_file;
  settings.executable = executable;
  app::updates::HttpUpdater updater(settings);
  auto client = updater.obtain({});
  if (!client) fail("updater: " + client.error());
  auto release = (*client)->check("1.0.3");
  if (!release || !*release) fail("check: " + (release ? "no update" : release.error()));

  std::uint64_t received = 0;
  bench::PeakRss memory;
  const auto start = steady_clock::now();
  auto installed = (*client)->download_and_install(
      **release, [&](std::size_t length, std::optional<std::uint64_t>) { received += length; },
      [] {});
  const double seconds = duration<double>(steady_clock::now() - start).count();
  memory.stop();
  server.stop();
  if (!installed) fail("install: " + installed.error());
  if (fs::file_size(executable) != size) fail("the installed file has the wrong size");

  std::printf("%llu MiB package: downloaded, verified and installed in %.2f s (%.0f MiB/s)\n",
              static_cast<unsigned long long>(size_mib), seconds,
              static_cast<double>(received) / (1 << 20) / seconds);
  std::printf("peak RSS %.1f MiB, %.1f MiB above idle (%.1f MiB)\n", memory.peak_kb() / 1024.0,
              (memory.peak_kb() - memory.idle_kb()) / 1024.0, memory.idle_kb() / 1024.0);
  return 0;
}
