#pragma once
// The task runtime: one io_context run by a few worker threads for coroutines and timers, and a
// separate pool for blocking file work, so no worker thread ever sleeps or blocks on a disk.

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

namespace util {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 4);
  ~Runtime();  // stops the io_context and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a detached task; nothing awaits or cancels it. An exception that escapes is logged.
  void spawn(asio::awaitable<void> task);

  // Stops the runtime; tasks still pending are dropped.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  friend asio::thread_pool& blocking_pool(Runtime&);
};

// Waits on a timer of the current coroutine's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

asio::thread_pool& blocking_pool(Runtime& runtime);

// Runs blocking work on the blocking pool and resumes the coroutine on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F work) {
  auto home = co_await asio::this_coro::executor;
  using R = std::invoke_result_t<F>;
  // Bound to the pool, the coroutine resumes there; a plain use_awaitable would resume it on its
  // own executor, and the work would block a worker after all.
  auto pool = blocking_pool(runtime).get_executor();
  co_await asio::post(pool, asio::bind_executor(pool, asio::use_awaitable));
  if constexpr (std::is_void_v<R>) {
    work();
    co_await asio::post(home, asio::use_awaitable);
  } else {
    R result = work();
    co_await asio::post(home, asio::use_awaitable);
    co_return result;
  }
}

}  // namespace util
