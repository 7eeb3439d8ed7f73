#include "api_client/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "api_client/curl_sockets.hpp"
#include "platform/descriptors.hpp"
#include "util/text_forms.hpp"
#include "util/timing.hpp"

namespace api_client {

// ---- files ----------------------------------------------------------------------------------

std::expected<std::shared_ptr<FileStream>, std::string> FileStream::open(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(util::os_error_text(errno));
  }
  return std::shared_ptr<FileStream>(new FileStream(fd));
}

FileStream::~FileStream() { ::close(fd_); }

long FileStream::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  for (;;) {
    ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

// ---- responses and texts --------------------------------------------------------------------

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool starts_with_icase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string without_query(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string failure_text(std::string_view prefix, const HttpFailure& failure) {
  if (failure.client_unavailable) return failure.text;
  return std::string(prefix) + failure.text;
}

namespace {

// Every occurrence of `piece`, leftmost first and not overlapping, removed in one pass
// (Knuth-Morris-Pratt), so no address makes it slow.
std::string erase_every(std::string_view text, std::string_view piece) {
  if (piece.empty()) return std::string(text);
  std::vector<std::size_t> border(piece.size(), 0);
  for (std::size_t i = 1, k = 0; i < piece.size(); ++i) {
    while (k > 0 && piece[i] != piece[k]) k = border[k - 1];
    if (piece[i] == piece[k]) ++k;
    border[i] = k;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t matched = 0;
  for (char c : text) {
    out += c;
    while (matched > 0 && c != piece[matched]) matched = border[matched - 1];
    if (c == piece[matched]) ++matched;
    if (matched == piece.size()) {
      out.erase(out.size() - piece.size());
      matched = 0;
    }
  }
  return out;
}

// "user:password@" of an address, or nothing.
std::string_view user_part(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == url.npos) return {};
  std::size_t start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", start);
  auto at =
      url.substr(start, authority_end == url.npos ? url.npos : authority_end - start).rfind('@');
  if (at == std::string_view::npos || at == 0) return {};
  return url.substr(start, at + 1);
}

std::size_t scheme_length_at(std::string_view text, std::size_t i) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_icase(text.substr(i), scheme)) return scheme.size();
  }
  return 0;
}

// Where an address written into a text ends.
bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')' || c == '"' || c == '\'';
}

// Every http or https address in the text without its user part and, when asked, its query, in
// one pass.
std::string strip_address_parts(std::string_view text, bool drop_queries) {
  enum class In { text, authority, path, query } in = In::text;
  std::string out;
  out.reserve(text.size());
  std::size_t authority_start = 0;  // in `out`
  auto end_authority = [&] {
    if (in != In::authority) return;
    auto at = std::string_view(out).substr(authority_start).rfind('@');
    if (at != std::string_view::npos) out.erase(authority_start, at + 1);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (ends_address(c)) {
      end_authority();
      in = In::text;
    } else if (in == In::query) {
      ++i;
      continue;
    } else if (in != In::authority) {
      if (std::size_t n = scheme_length_at(text, i)) {
        out.append(text.substr(i, n));
        i += n;
        in = In::authority;
        authority_start = out.size();
        continue;
      }
    } else if (c == '/' || c == '?' || c == '#') {
      end_authority();
      in = In::path;
    }
    if (drop_queries && in == In::path && c == '?') {
      in = In::query;
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  end_authority();
  return out;
}

}  // namespace

std::string strip_query(std::string text, std::string_view url) {
  // The request's own query and user part, wherever curl repeated them.
  auto q = url.find('?');
  if (q != std::string_view::npos) {
    auto end = url.find('#', q);
    std::string_view query = url.substr(q, end == std::string_view::npos ? url.npos : end - q);
    if (query.size() > 1) text = erase_every(text, query);
    if (query.size() > 8) text = erase_every(text, query.substr(1));
  }
  if (auto user = user_part(url); !user.empty()) text = erase_every(text, user);
  // Any address in the text loses them too.
  return strip_address_parts(text, true);
}

std::string strip_user_parts(std::string_view text) { return strip_address_parts(text, false); }

// ---- the engine -----------------------------------------------------------------------------

namespace {

std::mutex g_ca_mutex;
std::string g_extra_ca;

// A streamed file with its read position.
struct FileSource {
  FileBody body;
  std::uint64_t position = 0;
  std::string problem;  // why reading stopped early
};

size_t read_file_source(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<FileSource*>(user);
  std::uint64_t left = source->body.size - std::min(source->position, source->body.size);
  size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  long got = source->body.stream->read_at(source->position, buffer, want);
  if (got < 0) {
    source->problem = "error reading the file: " + util::os_error_text(errno);
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    source->problem = "the file ended before its declared size";
    return CURL_READFUNC_ABORT;
  }
  source->position += static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

int seek_file_source(void* user, curl_off_t offset, int origin) {
  auto* source = static_cast<FileSource*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  source->position = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  std::string url;
  std::string text_body;
  std::vector<std::unique_ptr<FileSource>> sources;
  Response response;
  long last_status = 0;
  bool headers_complete = false;
  char error[CURL_ERROR_SIZE] = {};
  std::move_only_function<void(SendResult)> done;
  // Stall watch: the time of the last byte that moved either way.
  std::chrono::steady_clock::duration stall_limit{};
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  curl_off_t moved = 0;
  bool stalled = false;

  ~Transfer() {
    if (mime) curl_mime_free(mime);
    if (header_list) curl_slist_free_all(header_list);
    if (easy) curl_easy_cleanup(easy);
  }

  std::string problem() const {
    if (stalled) {
      return "no data moved for " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::milliseconds>(stall_limit).count()) +
             " ms";
    }
    for (const auto& s : sources) {
      if (!s->problem.empty()) return s->problem;
    }
    return {};
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (1xx) is forgotten with its headers.
    t->response.headers.clear();
    t->headers_complete = false;
    auto space = line.find(' ');
    t->last_status =
        space == line.npos ? 0 : std::atol(std::string(line.substr(space + 1)).c_str());
  } else if (line.empty()) {
    if (t->last_status >= 200) t->headers_complete = true;
  } else if (auto colon = line.find(':'); colon != line.npos) {
    t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->response.body.append(data, size * count);
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (down + up != t->moved) {
    t->moved = down + up;
    t->last_progress = now;
  } else if (now - t->last_progress >= t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

void lock_share(CURL*, curl_lock_data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)->lock();
}
void unlock_share(CURL*, curl_lock_data, void* user) { static_cast<std::mutex*>(user)->unlock(); }

class Engine {
 public:
  static std::expected<std::unique_ptr<Engine>, std::string> build() {
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return std::unexpected(std::string(curl_easy_strerror(rc)));
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) {
      return std::unexpected(std::string("TLS support is not available"));
    }
    auto engine = std::unique_ptr<Engine>(new Engine());
    engine->multi_ = curl_multi_init();
    // Its wake-up socket pair is opened without close-on-exec, and curl offers no way to ask.
    platform::mark_close_on_exec_from(3);
    engine->share_ = curl_share_init();
    if (!engine->multi_ || !engine->share_) {
      return std::unexpected(std::string("cannot create the transfer handles"));
    }
    curl_share_setopt(engine->share_, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(engine->share_, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(engine->share_, CURLSHOPT_USERDATA, &engine->share_mutex_);
    curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    engine->thread_ = std::thread([e = engine.get()] { e->run(); });
    return engine;
  }

  ~Engine() {
    // At exit the awaiting coroutines' runtime may be gone: their handlers are left alone.
    end_transfers(false);
    if (multi_) curl_multi_cleanup(multi_);
    if (share_) curl_share_cleanup(share_);
  }

  // Joins the engine's thread and ends every transfer unanswered: its coroutine is never
  // resumed. With `drop_waiters` the handlers are destroyed, which hands each waiting coroutine
  // to its runtime to be dropped; that runtime must still exist.
  void end_transfers(bool drop_waiters) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    auto end = [&](Transfer* t) {
      if (!drop_waiters) new auto(std::move(t->done));
      delete t;
    };
    for (Transfer* t : active_) {
      curl_multi_remove_handle(multi_, t->easy);
      end(t);
    }
    active_.clear();
    for (auto& t : incoming_) end(t.release());
    incoming_.clear();
  }

  CURLSH* share() const { return share_; }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  Engine() = default;

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) {
        CURLMcode rc = curl_multi_add_handle(multi_, t->easy);
        if (rc != CURLM_OK) {
          auto done = std::move(t->done);
          std::string url = t->url;
          t.reset();
          done(std::unexpected(HttpFailure{"error sending request for url (" + without_query(url) +
                                           "): " + curl_multi_strerror(rc)}));
          continue;
        }
        active_.push_back(t.release());
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        active_.erase(std::find(active_.begin(), active_.end(), t));
        finish(std::unique_ptr<Transfer>(t), result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void finish(std::unique_ptr<Transfer> t, CURLcode result) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    auto done = std::move(t->done);
    if (result == CURLE_OK) {
      Response response = std::move(t->response);
      response.status = status;
      t.reset();
      done(std::move(response));
      return;
    }
    std::string detail = t->problem();
    if (detail.empty()) detail = t->error[0] ? std::string(t->error) : curl_easy_strerror(result);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (t->headers_complete && status >= 200) {
      Response response = std::move(t->response);
      response.status = status;
      response.body_error = strip_query("error reading response body: " + detail, t->url);
      t.reset();
      done(std::move(response));
      return;
    }
    std::string text = strip_query(
        "error sending request for url (" + without_query(t->url) + "): " + detail, t->url);
    t.reset();
    done(std::unexpected(HttpFailure{std::move(text)}));
  }

  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::mutex share_mutex_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::vector<Transfer*> active_;  // owned; touched by the engine thread only
  std::thread thread_;
};

// The engine, built on first use. A static of its first use, so that it ends before a runtime
// made earlier, which its thread may still be handing an answer to.
struct EngineSlot {
  std::mutex mutex;
  std::unique_ptr<Engine> engine;
};
EngineSlot& engine_slot() {
  static EngineSlot slot;
  return slot;
}

std::expected<Engine*, std::string> shared_engine() {
  auto& slot = engine_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.engine) {
    auto built = Engine::build();
    if (!built) return std::unexpected("Failed to build HTTP client: " + built.error());
    slot.engine = std::move(*built);
  }
  return slot.engine.get();
}

bool valid_header_text(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == 0; });
}

bool valid_header_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':';
  });
}

// Builds the transfer of a request; the error is a description without the query.
std::expected<std::unique_ptr<Transfer>, std::string> prepare(Engine& engine, Request& request) {
  auto fail = [&](std::string why) -> std::unexpected<std::string> {
    return std::unexpected(strip_query(
        "builder error for url (" + without_query(request.url) + "): " + why, request.url));
  };
  if (!starts_with_icase(request.url, "http://") && !starts_with_icase(request.url, "https://")) {
    return fail("not an absolute http or https URL");
  }
  auto t = std::make_unique<Transfer>();
  t->url = std::move(request.url);
  t->easy = curl_easy_init();
  if (!t->easy) return fail("cannot create a transfer");
  CURL* e = t->easy;

  const auto& timing = util::timing();
  long stall_seconds = static_cast<long>((timing.http_stall_timeout.count() + 999) / 1000);
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  open_sockets_close_on_exec(e);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard lock(g_ca_mutex);
    if (!g_extra_ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, g_extra_ca.c_str());
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(timing.http_connect_timeout.count()));
  // A slow transfer is fine as long as bytes keep moving; the low-speed check only backs up the
  // progress watch, which sees a stall even after a burst of data.
  t->stall_limit = timing.http_stall_timeout;
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, stall_seconds));
  curl_easy_setopt(e, CURLOPT_SHARE, engine.share());
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (next) t->header_list = next;
    return next != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name) || !valid_header_text(value)) {
      return fail("invalid header " + (valid_header_name(name) ? name : std::string("name")));
    }
    // "Name;" is how curl sends a header with an empty value.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  // Nothing waits for a "100 Continue" before sending a body.
  add_header("Expect:");

  const std::string& method = request.method;
  auto set_method = [&](const char* natural) {
    if (method != natural) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  };
  if (std::holds_alternative<std::monostate>(request.body)) {
    if (method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      add_header("Content-Type:");
    } else {
      set_method("GET");
    }
  } else if (auto* text = std::get_if<std::string>(&request.body)) {
    t->text_body = std::move(*text);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->text_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->text_body.size()));
    set_method("POST");
  } else if (auto* form = std::get_if<Form>(&request.body)) {
    t->mime = curl_mime_init(e);
    if (!t->mime) return fail("cannot create a form");
    for (auto& part : form->parts) {
      curl_mimepart* p = curl_mime_addpart(t->mime);
      if (!p) return fail("cannot add a form part");
      CURLcode rc = curl_mime_name(p, part.name.c_str());
      if (rc == CURLE_OK && !part.content_type.empty())
        rc = curl_mime_type(p, part.content_type.c_str());
      if (rc == CURLE_OK && part.file_name) rc = curl_mime_filename(p, part.file_name->c_str());
      if (rc == CURLE_OK) {
        if (auto* data = std::get_if<std::string>(&part.data)) {
          rc = curl_mime_data(p, data->data(), data->size());
        } else {
          auto source = std::make_unique<FileSource>();
          source->body = std::get<FileBody>(part.data);
          rc = curl_mime_data_cb(p, static_cast<curl_off_t>(source->body.size), read_file_source,
                                 seek_file_source, nullptr, source.get());
          t->sources.push_back(std::move(source));
        }
      }
      if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    set_method("POST");
  } else {
    auto source = std::make_unique<FileSource>();
    source->body = std::get<FileBody>(request.body);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source->body.size));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, read_file_source);
    curl_easy_setopt(e, CURLOPT_READDATA, source.get());
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seek_file_source);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, source.get());
    t->sources.push_back(std::move(source));
    set_method("PUT");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

struct SendInitiation {
  template <class Handler>
  void operator()(Handler handler, Engine* engine, Request request) const {
    auto deliver = [handler = std::move(handler)](SendResult result) mutable {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    };
    auto prepared = prepare(*engine, request);
    if (!prepared) {
      deliver(std::unexpected(HttpFailure{std::move(prepared.error())}));
      return;
    }
    (*prepared)->done = std::move(deliver);
    engine->submit(std::move(*prepared));
  }
};

}  // namespace

void set_extra_ca_file(std::string path) {
  std::lock_guard lock(g_ca_mutex);
  g_extra_ca = std::move(path);
}

void stop_http_engine() {
  std::unique_ptr<Engine> engine;
  {
    auto& slot = engine_slot();
    std::lock_guard lock(slot.mutex);
    engine = std::move(slot.engine);
  }
  if (engine) engine->end_transfers(true);
}

asio::awaitable<SendResult> send(Request request) {
  auto engine = shared_engine();
  if (!engine) co_return std::unexpected(HttpFailure{engine.error(), true});
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(SendResult)>(
      SendInitiation{}, asio::use_awaitable, *engine, std::move(request));
}

}  // namespace api_client
