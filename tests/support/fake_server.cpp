#include "support/fake_server.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "support/test_support.hpp"

namespace testsupport {

namespace {

// Compares after tolower, so only letters the C locale folds are matched without regard to case;
// the casts to unsigned char keep bytes above 127 out of tolower's negative range, and strings of
// different length never match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Appends only as much as keeps `to` within `limit`: with 10 bytes held, limit 16 and 8 offered, 6
// are appended. Once full, later chunks are dropped, so callers count the full size separately.
void append_limited(std::string& to, const char* data, std::size_t size, std::size_t limit) {
  if (to.size() < limit) to.append(data, std::min(size, limit - to.size()));
}

}  // namespace

// Returns the first match in recorded order; a header present with an empty value also gives an
// empty string, and has_header tells the two apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(std::string body, int status) {
  // Built on json so status and body are set in one place; only the content type differs.
  Reply r = json(std::move(body), status);
  r.content_type = "text/plain";
  return r;
}

Reply Reply::status_only(int status) { return text("", status); }

// Callable only on an rvalue, so it chains on a temporary such as
// Reply::json(...).with_header(...); it returns a reference to that same object, so the caller
// must move from it before the temporary ends. Repeated names are all kept.
Reply&& Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

FakeServer::FakeServer() { start(std::make_unique<httplib::Server>()); }

// is_valid is false when the certificate or key cannot be loaded, and the constructor throws
// before any thread starts.
FakeServer::FakeServer(Tls tls) : tls_(true) {
  auto server = std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
  if (!server->is_valid()) throw std::runtime_error("fake server: cannot load the certificate");
  start(std::move(server));
}

// stopping_ is set under the lock and then notified, so handlers parked in wait_unless_stopping
// return before the server is stopped and its thread joined.
FakeServer::~FakeServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::start(std::unique_ptr<httplib::Server> server) {
  server_ = std::move(server);
  // 32 worker threads let many connections be served at once; each stalled request holds one
  // worker until the destructor releases it.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // One request per connection: a kept-alive connection would hold up the server's shutdown.
  server_->set_keep_alive_max_count(1);

  // Splits the target at the first '?': 'a/b?x=1?y' gives path 'a/b' and query 'x=1?y'; with no
  // '?' the query stays empty. Neither part is decoded.
  auto record_head = [](const httplib::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    auto mark = req.target.find('?');
    rec.path = req.target.substr(0, mark);
    if (mark != std::string::npos) rec.query = req.target.substr(mark + 1);
    for (const auto& [name, value] : req.headers) {
      // the library adds these for its own use
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      rec.headers.emplace_back(name, value);
    }
    return rec;
  };
  // answer runs first, so the request is recorded even when the reply then stalls; a delay ends
  // early on shutdown.
  auto respond = [this](const RecordedRequest& rec, httplib::Response& res) {
    Reply reply = answer(rec);
    if (reply.delay.count() > 0) wait_unless_stopping(reply.delay);
    // A stalled reply blocks until the destructor; the 503 only gives the handler a status to
    // return once released.
    if (reply.stall) {
      wait_unless_stopping(std::nullopt);
      res.status = 503;
      return;
    }
    res.status = reply.status;
    for (auto& [name, value] : reply.headers) res.headers.emplace(name, value);
    // Both repeating modes stream one buffer cyclically instead of holding repeat_to bytes in
    // memory.
    if (reply.endless || reply.repeat_to > 0) {
      auto piece = std::make_shared<std::string>(std::move(reply.body));
      // An empty body becomes one space, since the modulo in provide needs a non-empty buffer.
      if (piece->empty()) *piece = " ";
      while (piece->size() < 65536) *piece += *piece;  // fewer, larger writes
      // Maps any stream offset onto the buffer: with a 65536-byte piece, offset 70000 starts at
      // 4464 and writes at most 61072 bytes, so a write never runs past the buffer's end and the
      // next call wraps.
      auto provide = [piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t at = offset % piece->size();
        return sink.write(piece->data() + at, std::min(length, piece->size() - at));
      };
      if (reply.endless) {
        // No length is declared; passing the largest size_t leaves only the buffer's end as the
        // bound for each write, and the stream goes on until a write fails.
        res.set_chunked_content_provider(
            reply.content_type, [provide](std::size_t offset, httplib::DataSink& sink) {
              return provide(offset, std::numeric_limits<std::size_t>::max(), sink);
            });
      } else {
        // repeat_to becomes the declared length, and provide is called at each offset until that
        // many bytes are sent.
        res.set_content_provider(static_cast<std::size_t>(reply.repeat_to), reply.content_type,
                                 provide);
      }
    } else if (reply.cut || reply.stall_body) {
      // The full length is declared but only the first half is written: for a 10-byte body,
      // offsets 0 to 4 are sent and at offset 5 the provider returns false, after first blocking
      // until shutdown when stall_body is set.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      std::size_t half = body->size() / 2;
      bool stall = reply.stall_body;
      res.set_content_provider(
          body->size(), reply.content_type,
          [this, body, half, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < half) return sink.write(body->data() + offset, half - offset);
            if (stall) wait_unless_stopping(std::nullopt);
            return false;  // drops the connection
          });
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  };

  // The '.*' pattern matches every path, so routing is left to answer.
  server_->Get(".*", [record_head, respond](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = record_head(req);
    respond(rec, res);
  });
  // Reads the body through a ContentReader so large uploads are kept only up to the limit, which
  // is read once under the lock.
  auto with_body = [this, record_head, respond](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
    RecordedRequest rec = record_head(req);
    std::size_t limit;
    {
      std::lock_guard lock(mutex_);
      limit = record_limit_;
    }
    if (req.is_multipart_form_data()) {
      // The first callback opens a part and the second feeds its content, so back() is always the
      // part being read; sizes count every byte, while content is limited per part.
      reader(
          [&](const httplib::MultipartFormData& part) {
            rec.parts.push_back({part.name, part.filename, part.content_type, {}, 0});
            return true;
          },
          [&](const char* data, std::size_t size) {
            auto& part = rec.parts.back();
            part.size += size;
            rec.body_size += size;
            append_limited(part.content, data, size, limit);
            return true;
          });
    } else {
      reader([&](const char* data, std::size_t size) {
        rec.body_size += size;
        append_limited(rec.body, data, size, limit);
        return true;
      });
    }
    respond(rec, res);
  };
  // POST, PUT, DELETE and PATCH share the body-reading handler.
  server_->Post(".*", with_body);
  server_->Put(".*", with_body);
  server_->Delete(".*", with_body);
  server_->Patch(".*", with_body);

  // The library listens with a backlog of 5: a program opening a few dozen connections at once
  // on a busy machine overflows it, and a dropped handshake ends in a reset upload.
  int listener = -1;
  // Captures the listening descriptor during binding so listen can be called again with a larger
  // backlog afterwards.
  server_->set_socket_options([&listener](int fd) {
    httplib::default_socket_options(fd);
    listener = fd;
  });
  // Binds port 0 and returns the port chosen; zero or below means binding failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  // Resets the callback so the one referring to the local `listener` is not used after this
  // function returns.
  server_->set_socket_options(httplib::default_socket_options);
  ::listen(listener, SOMAXCONN);
  // The accept loop runs on its own thread; the constructor polls is_running every millisecond so
  // requests sent right after construction are accepted.
  thread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string FakeServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

// Replaces any earlier route for the same method and path and restarts at its first reply.
void FakeServer::on(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = Route{std::move(replies), 0, nullptr};
}

void FakeServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

// Returns a copy so callers can read it while server threads keep appending.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Matches method and raw path exactly, ignoring the query, and keeps order of arrival.
std::vector<RecordedRequest> FakeServer::requests(std::string_view method,
                                                  std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> found;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) found.push_back(r);
  }
  return found;
}

void FakeServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeServer::set_record_limit(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  record_limit_ = bytes;
}

// Records the request before choosing a reply, so unmatched requests are recorded too. For a reply
// list, next is clamped to the last entry: with three replies, the fourth and later requests get
// the third. An empty list answers 204.
Reply FakeServer::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) {
      Route& route = it->second;
      if (!route.handler) {
        if (route.replies.empty()) return Reply::status_only(204);
        Reply reply = route.replies[std::min(route.next, route.replies.size() - 1)];
        ++route.next;
        return reply;
      }
      // The handler is copied and run after the lock is released, so it may take time or call
      // requests(), which locks the same non-recursive mutex.
      handler = route.handler;
    } else if (!demo_base_) {
      return Reply::text("no route", 404);
    }
  }
  if (handler) return handler(request);
  Reply reply = Reply::text("no route", 404);
  // demo_upload leaves the 404 in place when no demo path matches.
  demo_upload(request, reply);
  return reply;
}

// Both waits check stopping_ under mutex_, so a destructor that ran before the wait began releases
// it at once; the timed wait otherwise returns after `limit`.
void FakeServer::wait_unless_stopping(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  if (limit) {
    stop_signal_.wait_for(lock, *limit, [this] { return stopping_; });
  } else {
    stop_signal_.wait(lock, [this] { return stopping_; });
  }
}

// ---- demo mode ------------------------------------------------------------------------------

void FakeServer::serve_demo(std::string api_base) {
  // Raises the record limit to 1 << 32 bytes, 4 GiB, so uploaded files are kept whole to be handed
  // back as results.
  std::lock_guard lock(mutex_);
  demo_base_ = std::move(api_base);
  record_limit_ = std::size_t(1) << 32;
}

// Paths outside the base return without touching reply; the rest are matched after the base is
// stripped, e.g. '/webadmin/api/jobs/3/image' with base '/webadmin/api' becomes '/jobs/3/image'.
void FakeServer::demo_upload(const RecordedRequest& request, Reply& reply) {
  std::lock_guard lock(mutex_);
  const std::string& base = *demo_base_;
  if (request.path.rfind(base, 0) != 0) return;
  std::string path = request.path.substr(base.size());
  const std::string& m = request.method;
  auto part_named = [&](std::string_view name) -> const RecordedPart* {
    for (const auto& p : request.parts) {
      if (p.name == name) return &p;
    }
    return nullptr;
  };
  // Gives the text between prefix and suffix, which must be non-empty: '/jobs/12/image' with
  // '/jobs/' and '/image' gives '12', while '/jobs//image' gives nothing.
  auto job_of = [&](std::string_view prefix,
                    std::string_view suffix) -> std::optional<std::string> {
    if (path.size() <= prefix.size() + suffix.size() || path.rfind(prefix, 0) != 0 ||
        !std::string_view(path).ends_with(suffix)) {
      return std::nullopt;
    }
    return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  };
  // Answers with the stored upload as an attachment under its uploaded file name, or 404 for an
  // unknown id.
  auto result_reply = [&](const std::string& id) {
    auto it = demo_jobs_.find(id);
    if (it == demo_jobs_.end()) {
      reply = Reply::text("no such job", 404);
      return;
    }
    reply = Reply::text(it->second.content);
    reply.content_type = "application/octet-stream";
    reply.headers.emplace_back("Content-Disposition",
                               "attachment; filename=\"" + it->second.file_name + "\"");
  };

  if (m == "POST" && (path == "/login" || path == "/auth/login")) {
    reply = Reply::json(R"({"data":{"accessToken":"demo-token","token":"demo-token"}})");
  } else if (m == "POST" && path == "/auth/refresh") {
    reply = Reply::json(R"({"data":{"accessToken":"demo-token"}})");
  } else if (m == "POST" && path == "/pair/exchange") {
    reply = Reply::json(
        R"({"data":{"accessToken":"demo-token","refreshToken":"demo-refresh","username":"demo"}})");
  } else if (m == "GET" && path == "/auth/status") {
    reply = Reply::json(R"({"data":{"authenticated":true}})");
  } else if (m == "GET" && (path == "/channels" || path == "/v1/channels")) {
    reply = Reply::json(
        R"([{"nummer":1,"id":1,"name":"Portrait","type":"image","group":"Demo","creditsPerImage":1,"hasMasking":false,"hasUpscaling":false},)"
        R"({"nummer":2,"id":2,"name":"Product","type":"image","group":"Demo","creditsPerImage":1,"hasMasking":true,"hasUpscaling":true}])");
  } else if (m == "POST" && (path == "/jobs/submit" || path == "/v1/process")) {
    // An upload without a 'file' part answers 400 and creates no job.
    const RecordedPart* file = part_named("file");
    if (!file) {
      reply = Reply::text("no file part", 400);
      return;
    }
    // Ids count up from 1 and are never reused, even after a deletion.
    std::string id = std::to_string(demo_next_id_++);
    demo_jobs_[id] = DemoJob{file->file_name, file->content};
    // The /v1/process flavour gets the id as a string, the other as a number inside a list.
    reply = path == "/v1/process" ? Reply::json(R"({"id":")" + id + R"("})")
                                  : Reply::json(R"({"data":[{"jobID":)" + id + "}]}");
  } else if (m == "GET" && path == "/jobs") {
    // Lists jobs in the map's string order, so '10' comes before '2', each one marked ready.
    std::string list;
    for (const auto& [id, job] : demo_jobs_) {
      if (!list.empty()) list += ",";
      list += R"({"jobID":)" + id + R"(,"ready":true,"imageName":"result.bin"})";
    }
    reply = Reply::json(R"({"data":[)" + list + "]}");
  } else if (auto id = job_of("/jobs/", "/image"); m == "GET" && id) {
    result_reply(*id);
  } else if (auto id = job_of("/v1/jobs/", "/download"); m == "GET" && id) {
    result_reply(*id);
  } else if (auto id = job_of("/v1/jobs/", ""); m == "GET" && id) {
    reply = demo_jobs_.count(*id) ? Reply::json(R"({"results":[{"status":"completed"}]})")
                                  : Reply::text("no such job", 404);
  } else if (auto id = job_of("/jobs/", ""); m == "DELETE" && id) {
    demo_jobs_.erase(*id);
    reply = Reply::json("{}");
  }
}

// ---- certificates -----------------------------------------------------------------------

namespace {

// Runs in dir through the shell with all output discarded, and throws on any non-zero status; the
// directory is single-quoted, so it must not contain a quote.
void run_openssl(const std::string& args, const std::filesystem::path& dir) {
  std::string command = "cd '" + dir.string() + "' && openssl " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("cannot make test certificates: openssl " + args);
  }
}

}  // namespace

// The function-local statics do the work once per process, on the first call, and the folder lasts
// until exit.
const TestCertificates& test_certificates() {
  static TempDir dir;
  static const TestCertificates certs = [] {
    const auto& d = dir.path();
    // Every key is an unencrypted P-256 EC key.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // A CA certificate valid for two days, allowed to sign certificates.
    run_openssl("req -x509 " + key +
                    " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tavrelund Test CA'"
                    " -addext basicConstraints=critical,CA:TRUE"
                    " -addext keyUsage=critical,keyCertSign,cRLSign",
                d);
    write_file(d / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    run_openssl("req " + key + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'", d);
    run_openssl(
        "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
        " -days 2 -extfile server.ext",
        d);
    // A separate self-signed certificate with the same names, not issued by the CA.
    run_openssl("req -x509 " + key +
                    " -keyout self.key -out self.pem -days 2 -subj '/CN=127.0.0.1'"
                    " -addext subjectAltName=IP:127.0.0.1,DNS:localhost",
                d);
    return TestCertificates{d / "ca.pem", d / "server.pem", d / "server.key", d / "self.pem",
                            d / "self.key"};
  }();
  return certs;
}

}  // namespace testsupport
