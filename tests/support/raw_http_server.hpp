#pragma once
// A one-route HTTP server on 127.0.0.1 that keeps each request's head exactly as it came over the
// wire, for tests where the order of headers matters. Every request gets the same answer.
//
//   testsupport::RawHttpServer raw(200, R"({"data":{"authenticated":true}})");
//   ... send a request to raw.url() + "/path" ...
//   raw.heads()[0]  // "GET /path HTTP/1.1\r\nHost: ...\r\n...\r\n"
//   raw.header_names(0)  // {"Host", "Accept", "Authorization", "X-Client-ID"}

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RawHttpServer {
 public:
  RawHttpServer(int status, std::string body);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() const;
  // The header names of request `index`, in the order they were sent.
  std::vector<std::string> header_names(std::size_t index) const;

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  int status_;
  std::string body_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace testsupport
