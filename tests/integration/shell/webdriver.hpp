#pragma once
// A small WebDriver client over loopback HTTP, and the driver process it talks to.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/ports.hpp"

namespace testsupport {

struct HttpReply {
  long status = 0;
  nlohmann::json body;
};

HttpReply http_json(const std::string& method, const std::string& url,
                    const nlohmann::json& body = nullptr);

// Starts a program with arguments; the environment is the test's own.
pid_t spawn(const std::vector<std::string>& argv);
// Waits for a child to end; its exit status, or nothing on time-out.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);
void stop(pid_t pid);

class WebDriver {
 public:
  explicit WebDriver(const std::string& driver_binary);
  ~WebDriver();

  // Starts the browser binary with the arguments through a new session.
  std::expected<void, std::string> start_session(const std::string& binary,
                                                 const std::vector<std::string>& args);
  void end_session();

  // Runs an asynchronous script (the last argument is the callback) and answers its value.
  std::expected<nlohmann::json, std::string> execute_async(
      const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  std::expected<nlohmann::json, std::string> execute(const std::string& script);
  std::expected<std::string, std::string> screenshot_png();  // decoded bytes
  std::expected<std::string, std::string> title();

 private:
  std::string base_;
  std::string session_;
  std::string start_error_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
