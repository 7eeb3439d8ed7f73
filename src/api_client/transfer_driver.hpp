#pragma once
// The transfer driver: one curl multi handle and its thread, with the cookie, name and TLS session
// share of every transfer it carries. The core owns one, built with it; every server call reaches
// it through its session or its caller.

#include <asio.hpp>
#include <memory>
#include <string>

#include "api_client/http_client.hpp"

namespace api_client {

class TransferDriver {
 public:
  // Starts the driver's thread. A driver that cannot be built keeps the reason and answers every
  // request with it ("Failed to build HTTP client: {}").
  TransferDriver();
  // Stops, if stop() has not: the handlers of transfers still waiting are left alone then, since
  // the runtime they would be handed to may be gone.
  ~TransferDriver();
  TransferDriver(const TransferDriver&) = delete;
  TransferDriver& operator=(const TransferDriver&) = delete;

  // Sends one request and resumes the calling coroutine on its executor when the response has
  // arrived whole, or the request failed.
  asio::awaitable<SendResult> send(Request request);

  // Ends every transfer without answering it (each waiting coroutine is handed back to its
  // runtime, which must be stopped, to be dropped) and joins the driver's thread. A request made
  // afterwards fails at once.
  void stop();

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
  std::string build_failure_;
};

}  // namespace api_client
