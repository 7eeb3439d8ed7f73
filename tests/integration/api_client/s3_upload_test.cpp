// The large upload's PUT against a real S3-compatible server (moto, on loopback) through a
// pre-signed address made with boto3. Skipped when python3 lacks moto or boto3.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "api_client/upload.hpp"
#include "run_task.hpp"
#include "support/fake_server.hpp"
#include "support/ports.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

// Runs the script through python3 fed by a here-document and returns its standard output without
// trailing newlines, so callers compare exact words such as same; the quoted PYEOF delimiter stops
// the shell from expanding dollar signs or backslashes in the script.
std::string run_python(const std::string& script) {
  std::string command = "python3 - <<'PYEOF'\n" + script + "\nPYEOF\n";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // If the pipe cannot open, the result is empty, which both callers' checks then reject.
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// moto's server as a child process on a port of its own choosing, ended with the value.
class MotoServer {
 public:
  MotoServer() {
    // Port 0 has the system pick a free port; wait_ready learns which one.
    const char* argv[] = {"python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", "0", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's own output goes to /dev/null so it does not mix with the test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp looks python3 up on PATH; on failure pid_ is -1, so the destructor does nothing
    // and wait_ready reports the failure.
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Stops and reaps the child so no server outlives the test.
  ~MotoServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The port the server listens on, once it does.
  std::expected<int, std::string> wait_ready() const {
    if (pid_ <= 0) return std::unexpected("python3 did not start");
    return testsupport::wait_for_listening_port(pid_, std::chrono::seconds(120));
  }

 private:
  pid_t pid_ = -1;
};

const char* kBoto = R"(
import os, sys, hashlib, boto3
from botocore.config import Config
os.environ.setdefault("AWS_ACCESS_KEY_ID", "testing")
os.environ.setdefault("AWS_SECRET_ACCESS_KEY", "testing")
s3 = boto3.client("s3", endpoint_url=ENDPOINT, region_name="us-east-1",
                  config=Config(signature_version="s3v4", s3={"addressing_style": "path"}))
)";

TEST(S3Upload, PresignedPutStoresTheFileBytes) {
  // A non-zero exit means either module is missing or python3 itself is absent.
  if (std::system("python3 -c 'import moto, boto3' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with moto and boto3 is not installed: the S3 upload test is skipped";
  }
  MotoServer moto;
  auto port = moto.wait_ready();
  ASSERT_TRUE(port.has_value()) << "moto server: " << port.error();
  std::string prelude =
      "ENDPOINT = 'http://127.0.0.1:" + std::to_string(*port) + "'\n" + std::string(kBoto);

  // Creates the bucket and prints a PUT address signed for 600 seconds, read back as the upload
  // URL.
  std::string url = run_python(prelude + R"(
s3.create_bucket(Bucket="uploads")
print(s3.generate_presigned_url("put_object", Params={"Bucket": "uploads", "Key": "big.bin"},
                                ExpiresIn=600))
)");
  // Only stdout is captured, so a failing script leaves an empty or partial string and the test
  // stops here showing it.
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

  // Real bytes, not a sparse file: the stored object is compared byte for byte.
  testsupport::TempDir dir;
  auto path = dir.path() / "big.bin";
  {
    std::ofstream out(path, std::ios::binary);
    // Writes kLargeUploadThreshold bytes in 1 MiB blocks, exactly the size that takes the
    // three-step upload; with the 100 MiB threshold that is 100 blocks.
    std::string block(1 << 20, '\0');
    for (std::uint64_t i = 0; i < api_client::kLargeUploadThreshold / block.size(); ++i) {
      for (std::size_t k = 0; k < block.size(); k += 8) {
        // Each 8-byte word holds its own absolute offset in native byte order, e.g. block 2, k =
        // 16 gives 2 * 1048576 + 16 = 2097168, so a shifted or repeated chunk changes the hash.
        std::uint64_t v = i * block.size() + k;
        std::memcpy(block.data() + k, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

  // The fake server plays the API: its init answer hands out the moto address, so only the PUT
  // reaches moto while init and finalize stay on the fake.
  testsupport::FakeServer server;
  server.on("POST", "/api/v1/uploads",
            testsupport::Reply::json(R"({"uploadId":"u1","uploadUrl":")" + url + R"("})"));
  server.on("POST", "/api/v1/uploads/u1/finalize", testsupport::Reply::json(R"({"jobId":"j1"})"));
  // The /api base selects the hosted flavour, the one that has the three-step upload.
  auto result = apitest::run_task(api_client::upload_file(
      apitest::runtime(), apitest::session(server.url(), "/api", "tok", "cid"), "Portrait", path,
      std::nullopt));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->job_id, "j1");

  // PATH is spliced into a single-quoted Python literal; the script fetches the stored object and
  // compares SHA-256 digests, printing both lengths when they differ so a failure shows them.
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
