/*
 * Turns a Request into a Transfer whose curl easy handle is ready to run. prepare checks the URL
 * scheme, copies the answer limits, sink and failure policy, and creates the handle. It then sets
 * transport options, headers and body, in that order. Any failure becomes "builder error for url
 * (...)" text with the query removed; the unfinished Transfer is freed by its own destructor. A
 * process-wide extra CA file, set by set_extra_ca_file, is read under a mutex for each transfer
 * prepared.
 */
#include "api_client/request_preparation.hpp"

#include <algorithm>
#include <mutex>
#include <variant>

#include "api_client/address_redaction.hpp"
#include "api_client/answer_limits.hpp"
#include "api_client/ascii_case.hpp"
#include "api_client/transport_setup.hpp"
#include "util/timing.hpp"

namespace api_client {

namespace {

// Guards g_extra_ca, which one thread may set while another prepares a transfer.
std::mutex g_ca_mutex;
std::string g_extra_ca;

using Prepared = std::expected<void, std::string>;

bool valid_header_text(std::string_view s) {
  // CR, LF or NUL would split or end the header line, so all three are refused.
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == 0; });
}

bool valid_header_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Only visible ASCII from 33 to 126, colon excepted: "X-Id" passes, "X Id" does not.
    return u > 32 && u < 127 && c != ':';
  });
}

bool add_header(Transfer& t, const std::string& line) {
  curl_slist* next = curl_slist_append(t.header_list, line.c_str());
  // When curl_slist_append fails it returns null and the old list stands, so the list is kept for
  // the destructor to free.
  if (next) t.header_list = next;
  return next != nullptr;
}

// Verified TLS without redirects, the time-outs and stall watch, shared cookies, the callbacks.
void set_transport_options(Transfer& t, CURLSH* share) {
  CURL* e = t.easy;
  const auto& timing = util::timing();
  long stall_seconds = static_cast<long>((timing.http_stall_timeout.count() + 999) / 1000);
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  // This lets the Transfer be found again from its easy handle.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  // The error buffer lives inside the Transfer, so it lasts as long as the handle does.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  TransportSetup transport{.protocols = "http,https",
                           .ca_file = {},
                           .connect_timeout = timing.http_connect_timeout,
                           .on_progress = on_progress,
                           .progress_data = &t};
  {
    std::lock_guard lock(g_ca_mutex);
    // The path is copied under the lock; a later set_extra_ca_file affects only transfers prepared
    // after it.
    transport.ca_file = g_extra_ca;
  }
  set_up_transport(e, transport);
  // A slow transfer is fine as long as bytes keep moving; the low-speed check only backs up the
  // progress watch, which sees a stall even after a burst of data.
  t.stall_limit = timing.http_stall_timeout;
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, stall_seconds));
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  // An empty file name turns on curl's cookie engine without reading any file.
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
}

// The caller's headers in their order; the error is why one cannot be sent.
Prepared add_request_headers(Transfer& t, const std::vector<Header>& headers) {
  for (const auto& [name, value] : headers) {
    if (!valid_header_name(name) || !valid_header_text(value)) {
      // The error names the header when its name is valid, and says only "name" otherwise; the
      // value is never shown.
      return std::unexpected("invalid header " +
                             (valid_header_name(name) ? name : std::string("name")));
    }
    // "Name;" is how curl sends a header with an empty value.
    if (!add_header(t, value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected("out of memory");
    }
  }
  // Nothing waits for a "100 Continue" before sending a body.
  add_header(t, "Expect:");
  return {};
}

std::unique_ptr<FileSource> file_source(const FileBody& body) {
  auto source = std::make_unique<FileSource>();
  source->body = body;
  return source;
}

// A multipart/form-data body; text parts are copied, file parts are streamed.
Prepared set_form_body(Transfer& t, Form& form) {
  // The form belongs to the Transfer and is freed with it.
  t.mime = curl_mime_init(t.easy);
  if (!t.mime) return std::unexpected("cannot create a form");
  for (auto& part : form.parts) {
    curl_mimepart* p = curl_mime_addpart(t.mime);
    if (!p) return std::unexpected("cannot add a form part");
    CURLcode rc = curl_mime_name(p, part.name.c_str());
    if (rc == CURLE_OK && !part.content_type.empty())
      rc = curl_mime_type(p, part.content_type.c_str());
    if (rc == CURLE_OK && part.file_name) rc = curl_mime_filename(p, part.file_name->c_str());
    if (rc == CURLE_OK) {
      if (auto* data = std::get_if<std::string>(&part.data)) {
        rc = curl_mime_data(p, data->data(), data->size());
      } else {
        auto source = file_source(std::get<FileBody>(part.data));
        // The source is kept in t.sources even when curl_mime_data_cb fails, so the pointer curl
        // holds stays valid while the transfer lives.
        rc = curl_mime_data_cb(p, static_cast<curl_off_t>(source->body.size), read_file_source,
                               seek_file_source, nullptr, source.get());
        t.sources.push_back(std::move(source));
      }
    }
    if (rc != CURLE_OK) return std::unexpected(curl_easy_strerror(rc));
  }
  curl_easy_setopt(t.easy, CURLOPT_MIMEPOST, t.mime);
  return {};
}

// A streamed file sent as the upload body, rewound by curl when it must send it again.
void set_file_body(Transfer& t, const FileBody& body) {
  CURL* e = t.easy;
  auto source = file_source(body);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source->body.size));
  curl_easy_setopt(e, CURLOPT_READFUNCTION, read_file_source);
  curl_easy_setopt(e, CURLOPT_READDATA, source.get());
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seek_file_source);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, source.get());
  t.sources.push_back(std::move(source));
}

// The body and the method: each kind of body has its natural method, which curl uses unless the
// request names another.
Prepared set_body(Transfer& t, const std::string& method, Request::Body& body) {
  CURL* e = t.easy;
  auto set_method = [&](const char* natural) {
    // A text body with method "PATCH" is sent as curl's POST, but under the verb PATCH.
    if (method != natural) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  };
  if (std::holds_alternative<std::monostate>(body)) {
    if (method == "POST") {
      // A POST without a body sends zero bytes, and "Content-Type:" removes the content type curl
      // would add.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      add_header(t, "Content-Type:");
    } else {
      set_method("GET");
    }
  } else if (auto* text = std::get_if<std::string>(&body)) {
    // POSTFIELDS keeps only a pointer, so the text is moved into the Transfer to live as long as
    // the handle.
    t.text_body = std::move(*text);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.text_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.text_body.size()));
    set_method("POST");
  } else if (auto* form = std::get_if<Form>(&body)) {
    if (auto formed = set_form_body(t, *form); !formed) return formed;
    set_method("POST");
  } else {
    set_file_body(t, std::get<FileBody>(body));
    set_method("PUT");
  }
  return {};
}

}  // namespace

void set_extra_ca_file(std::string path) {
  std::lock_guard lock(g_ca_mutex);
  g_extra_ca = std::move(path);
}

std::expected<std::unique_ptr<Transfer>, std::string> prepare(CURLSH* share, Request& request) {
  auto fail = [&](std::string why) -> std::unexpected<std::string> {
    return std::unexpected(strip_query(
        "builder error for url (" + address_without_query(request.url) + "): " + why, request.url));
  };
  if (!starts_with_icase(request.url, "http://") && !starts_with_icase(request.url, "https://")) {
    return fail("not an absolute http or https URL");
  }
  auto t = std::make_unique<Transfer>();
  t->url = std::move(request.url);
  // The answer kind sets the limit for a successful body; a failure body gets the shared
  // error_body limit.
  t->answer_limit = answer_limit(request.answer);
  t->error_limit = answer_limits().error_body;
  t->headers_limit = answer_limits().headers;
  t->failure_body = request.failure_body;
  t->sink = std::move(request.sink);
  t->easy = curl_easy_init();
  if (!t->easy) return fail("cannot create a transfer");
  set_transport_options(*t, share);
  if (auto headed = add_request_headers(*t, request.headers); !headed) {
    return fail(std::move(headed.error()));
  }
  if (auto bodied = set_body(*t, request.method, request.body); !bodied) {
    return fail(std::move(bodied.error()));
  }
  // The header list is attached last, because set_body may still append to it.
  curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

}  // namespace api_client
