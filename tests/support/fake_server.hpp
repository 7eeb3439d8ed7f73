#pragma once
// A fake image-processing server inside the test process, on 127.0.0.1 only, plain or TLS.
// It records every request and answers what each test tells it to.
//
//   testsupport::FakeServer server;                      // server.url(): "http://127.0.0.1:<port>"
//   server.on("GET", "/webadmin/api/channels", Reply::json(R"([{"name":"Portrait"}])"));
//   server.on("POST", "/v1/process", Reply::json(R"({"error":"none left"})", 402));
//   server.on("GET", "/v1/jobs/7", {Reply::json(pending), Reply::json(done)});  // in turn; the
//                                                                               // last repeats
//   server.on("POST", "/x", [](const RecordedRequest& r) { return Reply::text(r.body); });
//   ... call the client with server.url() ...
//   server.requests();                  // everything received, in order of arrival
//   server.requests("GET", "/v1/jobs/7");
//
// Routes match the method and the raw path (without the query) exactly; anything else answers
// 404 "no route". A Reply can wait (`delay`), never answer (`stall`: released when the server is
// destroyed), declare its body's length and drop the connection half-way (`cut`), send half
// its body and then nothing more (`stall_body`), send its body over and over up to a length that
// is never held whole (`repeat_to`), or without end until the client hangs up (`endless`).
//
// Recorded: method, raw path and query, headers (the server library sorts them by name; use
// RawHttpServer in raw_http_server.hpp where the order on the wire matters), the body, and the
// parts of a multipart form in their order with name, file name, content type and content.
// Bodies and parts keep at most `record_limit` bytes each (sizes are always counted).
//
// TLS: FakeServer(FakeServer::Tls{cert, key}) with files from test_certificates().
// Demo: serve_demo(api_base) answers both flavours' uploads and job queries and hands each
// uploaded file back as its result, for trying the program by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;  // at most record_limit bytes
  std::uint64_t size = 0;
};

struct RecordedRequest {
  std::string method;
  std::string path;   // raw, as sent
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // at most record_limit bytes
  std::uint64_t body_size = 0;
  std::vector<RecordedPart> parts;

  // The first value of a header (names without regard to case); empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  bool stall = false;
  bool cut = false;
  bool stall_body = false;
  std::uint64_t repeat_to = 0;  // the body repeated to this many bytes, its length declared
  bool endless = false;         // the body repeated without a length, until the client hangs up

  static Reply json(std::string body, int status = 200);
  static Reply text(std::string body, int status = 200);
  static Reply status_only(int status);
  Reply&& with_header(std::string name, std::string value) &&;
};

class FakeServer {
 public:
  struct Tls {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
  };
  using Handler = std::function<Reply(const RecordedRequest&)>;

  FakeServer();
  explicit FakeServer(Tls tls);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string url() const;
  int port() const { return port_; }

  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, std::vector<Reply> replies);
  void on(std::string method, std::string path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  void clear_requests();

  void set_record_limit(std::size_t bytes);

  // Answers as a small working server of either flavour: uploads become jobs that are ready at
  // once, and each job's result is the uploaded file itself.
  void serve_demo(std::string api_base);

 private:
  struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Handler handler;
  };

  void start(std::unique_ptr<httplib::Server> server);
  Reply answer(const RecordedRequest& request);
  void wait_unless_stopping(std::optional<std::chrono::milliseconds> limit);
  void demo_upload(const RecordedRequest& request, Reply& reply);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::size_t record_limit_ = 1 << 20;

  struct DemoJob {
    std::string file_name;
    std::string content;
  };
  std::optional<std::string> demo_base_;
  std::map<std::string, DemoJob> demo_jobs_;
  std::int64_t demo_next_id_ = 1;

  friend struct FakeServerAccess;
};

// A CA, a server certificate it signed for 127.0.0.1 and localhost, and a self-signed one,
// made once per test program with the openssl command in a temporary folder.
struct TestCertificates {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
  std::filesystem::path self_signed_cert;
  std::filesystem::path self_signed_key;
};
const TestCertificates& test_certificates();

}  // namespace testsupport
