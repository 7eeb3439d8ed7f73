#pragma once
// Runs one coroutine of the API client to its end on a shared runtime and hands back its answer.

#include <asio.hpp>
#include <exception>
#include <future>
#include <utility>

#include "util/runtime.hpp"

namespace apitest {

inline util::Runtime& runtime() {
  static util::Runtime rt(2, 2);
  return rt;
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
