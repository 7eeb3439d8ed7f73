// A large multipart upload through our transfer driver against the curl command-line tool.
//
//   upload_bench [size_mib=1024] [rounds=3]
//
// Both send the same file to the same loopback server (a child process, so its memory is not
// counted), alternating runs. Printed: each run's time, the ratio of the medians, and the peak
// resident memory of this process above what it used before the first upload.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "api_client/transfer_driver.hpp"
#include "api_client/upload.hpp"
#include "child_server.hpp"
#include "peak_memory.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// One prefix for the session, curl's address and the server's route, so both clients reach the
// single POST route the server registers.
constexpr const char* kApiBase = "/webadmin/api";

// Fills a 1 MiB block with a byte pattern once and writes it again and again; the last write is
// partial, e.g. 2.5 MiB is written as 1, 1 and 0.5 MiB, and a size of 0 leaves an empty file.
void write_file_of(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (std::uint64_t left = size; left > 0;) {
    auto n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Runs on the runtime's side and reports through `done`: an empty string on success, else the
// error text. `done` stays alive because ours blocks on its future until it is set.
asio::awaitable<void> upload_once(util::Runtime& runtime, api_client::TransferDriver& transfers,
                                  std::string url, fs::path path, std::promise<std::string>& done) {
  // Named first: g++ 12 destroys a braced temporary inside a co_await twice.
  api_client::Session session{std::move(url), kApiBase, "bench", "bench", &transfers};
  auto result =
      co_await api_client::upload_file(runtime, std::move(session), "Portrait", path, std::nullopt);
  done.set_value(result ? std::string() : api_client::to_string(result.error()));
}

// Times from the spawn to the answer, so scheduling onto the runtime counts; a failure ends the
// process instead of giving a time.
double ours(util::Runtime& runtime, api_client::TransferDriver& transfers, const std::string& url,
            const fs::path& path) {
  std::promise<std::string> done;
  auto answer = done.get_future();
  auto start = steady_clock::now();
  runtime.spawn(upload_once(runtime, transfers, url, path, done));
  auto error = answer.get();
  double seconds = duration<double>(steady_clock::now() - start).count();
  if (!error.empty()) {
    std::cerr << "our upload failed: " << error << "\n";
    std::exit(1);
  }
  return seconds;
}

// Sends the same headers, channel field and route as our upload. The time includes starting the
// shell and curl, and --fail turns an HTTP failure status into a nonzero exit that ends the run.
double curl_cli(const std::string& url, const fs::path& path) {
  std::string command =
      "curl -sS -o /dev/null --fail -H 'Authorization: Bearer bench' "
      "-H 'X-Client-ID: bench' -F channel=Portrait -F 'file=@" +
      path.string() + ";type=application/octet-stream' '" + url + kApiBase + "/jobs/submit'";
  auto start = steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::cerr << "curl failed\n";
    std::exit(1);
  }
  return duration<double>(steady_clock::now() - start).count();
}

// Takes a copy to sort; an even count averages the two middle values, e.g. {3,1,4,2} gives (2+3)/2
// = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 3;

  // The server keeps none of the bytes it receives.
  auto server = bench::start_child_server([](testsupport::FakeServer& s) {
    s.set_record_limit(0);
    s.on("POST", std::string(kApiBase) + "/jobs/submit",
         testsupport::Reply::json(R"({"data":[{"jobID":1}]})"));
  });
  const auto& url = server.url;
  testsupport::TempDir dir;
  fs::path file = dir.path() / "large.bin";
  write_file_of(file, size_mib << 20);

  util::Runtime runtime;
  api_client::TransferDriver transfers;
  // Made after the file is written and the runtime and driver exist, just before the first upload.
  bench::PeakRss memory;

  std::vector<double> our_times, curl_times;
  // Each round runs ours and then curl, so a change in machine load over the run falls on both.
  for (int i = 0; i < rounds; ++i) {
    our_times.push_back(ours(runtime, transfers, url, file));
    curl_times.push_back(curl_cli(url, file));
    std::printf("round %d: ours %.2f s, curl %.2f s\n", i + 1, our_times.back(), curl_times.back());
  }
  // Stopped before the server ends, so only the upload rounds count toward the peak.
  memory.stop();
  server.stop();

  // Above 1 means ours is slower, e.g. ours 4 s against curl's 2 s gives 2.00.
  double ratio = median(our_times) / median(curl_times);
  // Throughput is the file's MiB over the median seconds, e.g. 1024 MiB in 2 s prints 512 MiB/s.
  double mib = static_cast<double>(size_mib);
  std::printf("%llu MiB: ours %.2f s (%.0f MiB/s), curl %.2f s (%.0f MiB/s), ratio %.2f\n",
              static_cast<unsigned long long>(size_mib), median(our_times), mib / median(our_times),
              median(curl_times), mib / median(curl_times), ratio);
  std::printf("peak RSS %.1f MiB, %.1f MiB above idle (%.1f MiB)\n", memory.peak_kb() / 1024.0,
              (memory.peak_kb() - memory.idle_kb()) / 1024.0, memory.idle_kb() / 1024.0);
  return 0;
}
