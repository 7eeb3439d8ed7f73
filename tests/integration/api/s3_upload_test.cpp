// The large upload's PUT against a real S3-compatible server (moto, on loopback) through a
// pre-signed address made with boto3. Skipped when python3 lacks moto or boto3.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "api_client/upload.hpp"
#include "run_task.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

// Feeds the script to python3's standard input through a here-document with a quoted delimiter, so
// the shell expands nothing in it. Returns the output without trailing newlines, or empty when
// popen fails.
std::string run_python(const std::string& script) {
  std::string command = "python3 - <<'PYEOF'\n" + script + "\nPYEOF\n";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Readiness is a plain TCP connect on loopback; a refused connect means moto is not listening yet.
bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// moto's server as a child process, ended with the value.
class MotoServer {
 public:
  // Spawns python3, found through PATH, running moto's server on loopback at the given port. Its
  // output and errors go to /dev/null so they do not mix with the test's output. A failed spawn
  // leaves pid_ at -1, which wait_ready reports as not ready.
  explicit MotoServer(int port) : port_(port) {
    std::string p = std::to_string(port);
    const char* argv[] = {"python3",   "-m", "moto.server", "-H",
                          "127.0.0.1", "-p", p.c_str(),     nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Terminates and reaps the child, so no server outlives the test.
  ~MotoServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool wait_ready() const {
    // 600 polls 50 ms apart give moto about 30 seconds to open its port.
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      if (port_open(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Shared boto3 set-up; ENDPOINT comes from the prelude put before it. Credentials are set only
// where the environment lacks them, and path-style addressing keeps the bucket in the path of the
// loopback address.
const char* kBoto = R"(
import os, sys, hashlib, boto3
from botocore.config import Config
os.environ.setdefault("AWS_ACCESS_KEY_ID", "testing")
os.environ.setdefault("AWS_SECRET_ACCESS_KEY", "testing")
s3 = boto3.client("s3", endpoint_url=ENDPOINT, region_name="us-east-1",
                  config=Config(signature_version="s3v4", s3={"addressing_style": "path"}))
)";

TEST(S3Upload, PresignedPutStoresTheFileBytes) {
  // Only the import's exit status decides the skip; its output is discarded.
  if (std::system("python3 -c 'import moto, boto3' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with moto and boto3 is not installed: the S3 upload test is skipped";
  }
  int port = testsupport::free_port();
  MotoServer moto(port);
  ASSERT_TRUE(moto.wait_ready()) << "moto server did not start";
  // Each python run is a new process, so every script is given the endpoint and client set-up
  // again.
  std::string prelude =
      "ENDPOINT = 'http://127.0.0.1:" + std::to_string(port) + "'\n" + std::string(kBoto);

  std::string url = run_python(prelude + R"(
s3.create_bucket(Bucket="uploads")
print(s3.generate_presigned_url("put_object", Params={"Bucket": "uploads", "Key": "big.bin"},
                                ExpiresIn=600))
)");
  // A failed script prints a traceback or nothing, so this prefix check stops the test before an
  // upload to a non-address.
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

  // Real bytes, not a sparse file: the stored object is compared byte for byte.
  testsupport::TempDir dir;
  auto path = dir.path() / "big.bin";
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Runs kLargeUploadThreshold / 2^20 times, so the file holds that many whole MiB blocks.
    for (std::uint64_t i = 0; i < api_client::kLargeUploadThreshold / block.size(); ++i) {
      for (std::size_t k = 0; k < block.size(); k += 8) {
        // Each 8-byte word holds its own offset in the file, so a misplaced or dropped range
        // changes the stored bytes; e.g. block 1, k 8 stores 1048584.
        std::uint64_t v = i * block.size() + k;
        std::memcpy(block.data() + k, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

  testsupport::FakeServer server;
  // The fake server plays the API: the upload's first POST returns moto's pre-signed address, so
  // the file's bytes go to moto, and the finalize POST returns the job id checked below.
  server.on("POST", "/api/v1/uploads",
            testsupport::Reply::json(R"({"uploadId":"u1","uploadUrl":")" + url + R"("})"));
  server.on("POST", "/api/v1/uploads/u1/finalize", testsupport::Reply::json(R"({"jobId":"j1"})"));
  auto result = apitest::run_task(api_client::upload_file(
      apitest::runtime(), server.url(), "/api", "tok", "cid", "Portrait", path, std::nullopt));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->job_id, "j1");

  // Compares SHA-256 digests of the stored object and the local file; on a mismatch both lengths
  // are printed, and the EXPECT below shows them.
  std::string verdict = run_python(prelude + "PATH = '" + path.string() + "'\n" + R"(
body = s3.get_object(Bucket="uploads", Key="big.bin")["Body"].read()
with open(PATH, "rb") as f:
    local = f.read()
print("same" if hashlib.sha256(body).digest() == hashlib.sha256(local).digest() else
      "differs: %d stored, %d local" % (len(body), len(local)))
)");
  EXPECT_EQ(verdict, "same");
}

}  // namespace
