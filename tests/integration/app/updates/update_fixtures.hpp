#pragma once
// Fixtures of the update tests: a test CA with a certificate for 127.0.0.1, minisign key pairs
// and signatures made by the minisign tool, and an HTTPS server that serves manifests and
// packages the way a test asks.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.hpp"

namespace updatetest {

// Runs a shell command line; fails the test when it does not succeed.
void run(const std::string& command);

std::string base64_of_file(const std::filesystem::path& path);

struct KeyPair {
  std::filesystem::path secret;
  std::string pubkey;  // base64 of the public-key file, the form of the updater setting
};

// Made once per test program in a folder of its own.
struct Material {
  std::filesystem::path dir;
  std::filesystem::path ca_file, cert_file, key_file;
  KeyPair release_key, other_key;
};
const Material& material();

// Signs `content` with minisign and answers the manifest's form of the signature.
std::string sign(const std::string& content, const KeyPair& key, const std::string& trusted_comment,
                 bool legacy = false);

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::size_t> chunks;            // sent apart, with a short pause between them
  bool announce_size = true;                  // false: chunked transfer encoding
  std::size_t cut_after = std::string::npos;  // connection closed after this many bytes
  std::chrono::milliseconds delay{0};         // before anything is sent

  static Reply of(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  Reply& with_status(int s) { return status = s, *this; }
  Reply& in_chunks(std::vector<std::size_t> c) { return chunks = std::move(c), *this; }
  Reply& without_size() { return announce_size = false, *this; }
  Reply& cut(std::size_t after) { return cut_after = after, *this; }
  Reply& after(std::chrono::milliseconds d) { return delay = d, *this; }
};

class UpdateServer {
 public:
  UpdateServer();
  // With a certificate and key of its own.
  UpdateServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);
  ~UpdateServer();
  void set(const std::string& path, Reply reply);
  // Called with the path of every request as it arrives, before it is answered.
  void on_request(std::function<void(const std::string& path)> watch);
  std::string url(const std::string& path) const;
  int hits(const std::string& path) const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::map<std::string, int> hits_;
  std::function<void(const std::string&)> watch_;
};

// An https address on a port held closed: every connection to it is refused.
std::string closed_url(const testsupport::RefusingPort& port, const std::string& path);

}  // namespace updatetest
