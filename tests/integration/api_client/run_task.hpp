#pragma once
// Runs one coroutine of the API client to its end on a shared runtime and hands back its answer;
// its requests go through a transfer driver beside that runtime.

#include <asio.hpp>
#include <exception>
#include <future>
#include <utility>

#include "api_client/session.hpp"
#include "api_client/transfer_driver.hpp"
#include "util/runtime.hpp"

namespace apitest {

// Ended at the test program's exit in the core's order: no task runs, the transfers end, the
// tasks they held are dropped.
struct Client {
  util::Runtime runtime{2, 2};
  api_client::TransferDriver transfers;
  ~Client() {
    runtime.stop();
    transfers.stop();
    runtime.drop_tasks();
  }
};

inline Client& client() {
  static Client shared;
  return shared;
}
inline util::Runtime& runtime() { return client().runtime; }
inline api_client::TransferDriver& transfers() { return client().transfers; }

// A session whose calls go through the shared driver.
inline api_client::Session session(std::string server_url, std::string api_base,
                                   std::string access_token, std::string client_id) {
  return {std::move(server_url), std::move(api_base), std::move(access_token), std::move(client_id),
          &transfers()};
}

template <class T>
T run_task(asio::awaitable<T> task) {
  std::promise<T> promise;
  auto answer = promise.get_future();
  asio::co_spawn(runtime().io(), std::move(task), [&promise](std::exception_ptr error, T value) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value(std::move(value));
    }
  });
  return answer.get();
}

inline void run_task(asio::awaitable<void> task) {
  std::promise<void> promise;
  auto done = promise.get_future();
  asio::co_spawn(runtime().io(), std::move(task), [&promise](std::exception_ptr error) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value();
    }
  });
  done.get();
}

}  // namespace apitest
