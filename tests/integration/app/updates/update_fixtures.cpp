/*
 * Builds the update tests' fixtures. A folder made once per program holds an openssl test CA, a
 * loopback server certificate it signs, and two minisign key pairs. Signatures come from the
 * minisign command-line tool, and an HTTPS server listens on a loopback port. External tools run
 * through run, so a failing command throws. The server keeps its routes, hit counts and request
 * watcher under one mutex. handle copies the matching Reply out under that lock, then builds the
 * answer outside it: the delay, the status, then either the whole body or pieces from a content
 * provider that pauses between chunks and can drop the connection after a set number of bytes.
 */
#include "update_fixtures.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace updatetest {

void run(const std::string& command) {
  // Tool output is discarded; any nonzero status throws, which fails the test that caused the
  // call.
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + command);
}

std::string base64_of_file(const fs::path& path) {
  const std::string bytes = testsupport::read_file(path);
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

namespace {

KeyPair make_key(const fs::path& dir, const std::string& name) {
  KeyPair key{dir / (name + ".key"), {}};
  const auto pub = dir / (name + ".pub");
  // Writes the public key to the .pub file and the secret key to key.secret.
  run("minisign -G -W -p '" + pub.string() + "' -s '" + key.secret.string() + "'");
  key.pubkey = base64_of_file(pub);
  return key;
}

Material make_material() {
  static testsupport::TempDir dir;  // lives as long as the test program
  Material m;
  m.dir = dir.path();
  m.ca_file = m.dir / "ca.pem";
  m.cert_file = m.dir / "server.pem";
  m.key_file = m.dir / "server.key";
  const std::string d = m.dir.string();
  // A self-signed CA with CA:TRUE and certificate-signing usage, so clients given ca.pem can
  // verify the server certificate.
  run("cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout ca.key -out ca.pem -days 2 -subj /CN=update-test-ca "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run("cd '" + d +
      "' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout server.key -out server.csr -subj /CN=127.0.0.1");
  // The subject alternative names cover both the IP and localhost, since clients match the host
  // against these names.
  testsupport::write_file(m.dir / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  run("cd '" + d +
      "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile server.ext");
  m.release_key = make_key(m.dir, "release");
  m.other_key = make_key(m.dir, "other");
  return m;
}

}  // namespace

// A function-local static is built once, and its initialisation is thread-safe, so the openssl and
// minisign work runs only on the first call.
const Material& material() {
  static const Material m = make_material();
  return m;
}

std::string sign(const std::string& content, const KeyPair& key, const std::string& trusted_comment,
                 bool legacy) {
  // The counter gives every signature a fresh file name in the shared folder.
  static std::atomic<int> counter{0};
  const auto file = material().dir / ("package-" + std::to_string(++counter));
  testsupport::write_file(file, content);
  const auto sig = fs::path(file.string() + ".minisig");
  // legacy adds -l for a non-prehashed signature; the trusted comment is signed along with the
  // file.
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key.secret.string() + "' -m '" +
      file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
  return base64_of_file(sig);
}

UpdateServer::UpdateServer() : UpdateServer(material().cert_file, material().key_file) {}

UpdateServer::UpdateServer(const fs::path& cert_file, const fs::path& key_file)
    : server_(cert_file.c_str(), key_file.c_str()) {
  // Every GET goes to handle, which answers 404 for paths that have no route.
  server_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
  // The system picks the port; url() builds addresses from it.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the update test server");
  // The server listens on its own thread; the loop below waits until it runs, so a request made
  // right after construction is not refused.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer() {
  // stop must come before join, or listen_after_bind never returns and the join blocks.
  server_.stop();
  thread_.join();
}

void UpdateServer::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

std::string UpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateServer::on_request(std::function<void(const std::string& path)> watch) {
  std::lock_guard lock(mutex_);
  watch_ = std::move(watch);
}

int UpdateServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void UpdateServer::handle(const httplib::Request& request, httplib::Response& response) {
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    // The hit is counted and the watcher called under the mutex, also for unrouted paths; a
    // watcher calling set, hits or on_request would deadlock, since std::mutex is not recursive.
    ++hits_[request.path];
    if (watch_) watch_(request.path);
    auto it = routes_.find(request.path);
    if (it == routes_.end()) {
      response.status = 404;
      return;
    }
    // The Reply is copied so the lock is released before any delay, and set can change the route
    // while this answer is sent.
    reply = it->second;
  }
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  response.status = reply.status;
  if (reply.chunks.empty() && reply.cut_after == std::string::npos) {
    response.set_content(reply.body, "application/octet-stream");
    return;
  }
  // A cut without chunks becomes one chunk of the whole body, so the cut alone decides how much is
  // sent.
  if (reply.chunks.empty()) reply.chunks = {reply.body.size()};
  // Byte offsets where each chunk starts.
  auto state = std::make_shared<std::pair<Reply, std::size_t>>(std::move(reply), 0);
  // Body 2500, chunks {1000,500,1000}, cut 1500: offset 0 writes 1000; offset 1000 waits 60 ms and
  // writes min(500, 1500, 500) = 500; offset 1500 reaches the cut and returns false. Once the
  // chunk list runs out, the rest of the body goes in one write.
  auto next = [state](std::size_t offset, httplib::DataSink& sink) {
    auto& [r, index] = *state;
    if (offset >= r.cut_after) return false;  // drop the connection mid-body
    if (index > 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::size_t length = index < r.chunks.size() ? r.chunks[index] : r.body.size() - offset;
    length = std::min({length, r.body.size() - offset, r.cut_after - offset});
    ++index;
    sink.write(r.body.data() + offset, length);
    return true;
  };
  // With a size, the client sees the full length up front; otherwise the body is sent with chunked
  // encoding, and the end has to be signalled below.
  if (state->first.announce_size) {
    response.set_content_provider(state->first.body.size(), "application/octet-stream",
                                  [next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return next(offset, sink);
                                  });
  } else {
    response.set_chunked_content_provider(
        "application/octet-stream", [next, state](std::size_t offset, httplib::DataSink& sink) {
          // The whole body has been written, so sink.done() ends the chunked stream.
          if (offset >= state->first.body.size()) {
            sink.done();
            return true;
          }
          return next(offset, sink);
        });
  }
}

std::string closed_url(const testsupport::RefusingPort& port, const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(port.port()) + path;
}

}  // namespace updatetest
