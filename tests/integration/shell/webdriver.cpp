/*
 * Test support for the integration suites: a blocking JSON request over libcurl, helpers to spawn,
 * wait for and stop child processes, and a small WebDriver client. The WebDriver constructor
 * starts the driver on loopback, reads its port, and polls /status until it answers 200. Any start
 * failure is stored in start_error_ and reported by start_session. Calls go in the order
 * constructor, start_session, then execute, screenshot or title. The destructor ends the session
 * before stopping the driver process.
 */
#include "webdriver.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// The current environment is passed to posix_spawnp, so children inherit it.
extern char** environ;

namespace testsupport {

namespace {

// libcurl write callback: returning the full size tells curl every byte was taken, and a smaller
// count would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A tiny base64 decoder for the screenshot.
std::string base64_decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    int v = value(c);
    // '=' padding and whitespace are skipped.
    if (v < 0) continue;
    // Each character adds 6 bits, and a byte is emitted once 8 are pending. For "TWFu" (19, 22, 5,
    // 46), W brings 12 bits and emits 77 'M', F emits 97 'a', and u emits 110 'n'.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

// On a transport failure, status and body stay as HttpReply starts them. A reply that is not JSON
// parses to a discarded value, because exceptions are turned off.
HttpReply http_json(const std::string& method, const std::string& url, const nlohmann::json& body) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  // A null body sends an empty payload.
  std::string text, payload = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // Bypasses any proxy set in the environment, so loopback requests go straight to the driver.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Every method but GET sends the payload, even an empty one, as for DELETE.
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = nlohmann::json::parse(text, nullptr, false);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// The char pointers point into argv's strings, which outlive the call. posix_spawnp searches PATH,
// and any spawn failure gives -1.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Polls every 20 ms. It gives the exit code, or 128 plus the signal number. It gives nullopt on
// timeout or when waitpid fails, such as for a process that is not a child.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Asks with SIGTERM and allows 5 s, then sends SIGKILL and reaps.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!wait_exit(pid, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    wait_exit(pid, std::chrono::seconds(5));
  }
}

WebDriver::WebDriver(const std::string& driver_binary) {
  // Port 0: the driver takes a port of its own, and its own sockets say which.
  pid_ = spawn({driver_binary, "--host=127.0.0.1", "--port=0"});
  if (pid_ <= 0) {
    start_error_ = "cannot start " + driver_binary;
    return;
  }
  // The port helper's error text is kept with the driver's name in front.
  auto port = wait_for_listening_port(pid_, std::chrono::seconds(120));
  if (!port) {
    start_error_ = driver_binary + ": " + port.error();
    return;
  }
  base_ = "http://127.0.0.1:" + std::to_string(*port);
  // Ready once it answers its status.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls every 50 ms for up to 120 s.
  while (http_json("GET", base_ + "/status").status != 200) {
    if (std::chrono::steady_clock::now() > until) {
      start_error_ = driver_binary + " did not answer its status";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

WebDriver::~WebDriver() {
  // The session is deleted first so that the DELETE reaches a driver that is still running.
  end_session();
  stop(pid_);
}

std::expected<void, std::string> WebDriver::start_session(const std::string& binary,
                                                          const std::vector<std::string>& args) {
  // A driver that failed to start turns every session attempt into its stored error.
  if (!start_error_.empty()) return std::unexpected(start_error_);
  nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto reply = http_json("POST", base_ + "/session", caps);
  if (reply.status != 200) return std::unexpected("new session failed: " + reply.body.dump());
  // get throws if sessionId is missing or not a string.
  session_ = reply.body["value"]["sessionId"].get<std::string>();
  return {};
}

void WebDriver::end_session() {
  // With no session nothing is sent, so the destructor makes no request after a failed start.
  if (session_.empty()) return;
  http_json("DELETE", base_ + "/session/" + session_);
  session_.clear();
}

std::expected<nlohmann::json, std::string> WebDriver::execute_async(const std::string& script,
                                                                    const nlohmann::json& args) {
  auto reply = http_json("POST", base_ + "/session/" + session_ + "/execute/async",
                         {{"script", script}, {"args", args}});
  if (reply.status != 200) return std::unexpected(reply.body.dump());
  return reply.body["value"];
}

std::expected<nlohmann::json, std::string> WebDriver::execute(const std::string& script) {
  auto reply = http_json("POST", base_ + "/session/" + session_ + "/execute/sync",
                         {{"script", script}, {"args", nlohmann::json::array()}});
  if (reply.status != 200) return std::unexpected(reply.body.dump());
  return reply.body["value"];
}

std::expected<std::string, std::string> WebDriver::screenshot_png() {
  auto reply = http_json("GET", base_ + "/session/" + session_ + "/screenshot");
  // The value is checked to be a string before decoding, so a malformed reply becomes an error
  // instead of an exception.
  if (reply.status != 200 || !reply.body["value"].is_string()) {
    return std::unexpected(reply.body.dump());
  }
  return base64_decode(reply.body["value"].get<std::string>());
}

std::expected<std::string, std::string> WebDriver::title() {
  auto reply = http_json("GET", base_ + "/session/" + session_ + "/title");
  if (reply.status != 200) return std::unexpected(reply.body.dump());
  // get throws if value is not a string.
  return reply.body["value"].get<std::string>();
}

}  // namespace testsupport
