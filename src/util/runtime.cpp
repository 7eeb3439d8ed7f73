#include "util/runtime.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace util {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.join();
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  blocking_.stop();
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    // The default logger: the program sets it to its own, so this reaches the log file.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      spdlog::error("task failed: {}", e.what());
    } catch (...) {
      spdlog::error("task failed");
    }
  });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::thread_pool& blocking_pool(Runtime& runtime) { return runtime.blocking_; }

}  // namespace util
