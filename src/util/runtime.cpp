#include "util/runtime.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace util {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(blocking_threads)) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { pools_->io.run(); });
  }
}

Runtime::~Runtime() {
  stop();
  drop_tasks();
}

void Runtime::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  stop_signal_.notify_all();
  if (pools_) {
    pools_->work.reset();
    pools_->io.stop();
    pools_->blocking.stop();
  }
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  if (pools_) pools_->blocking.join();
  // A plain thread ending now may still start another; take them until none is left.
  for (;;) {
    std::list<PlainThread> plain;
    {
      std::lock_guard lock(mutex_);
      plain.swap(plain_);
    }
    if (plain.empty()) break;
    for (auto& p : plain) {
      if (p.thread.joinable()) p.thread.join();
    }
  }
}

void Runtime::drop_tasks() { pools_.reset(); }

void Runtime::spawn(asio::awaitable<void> task) {
  if (!pools_) return;
  asio::co_spawn(pools_->io, std::move(task), [](std::exception_ptr error) {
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

void Runtime::start_thread(std::function<void()> body) {
  std::lock_guard lock(mutex_);
  // Threads that have ended are joined here, so a long run does not gather them.
  plain_.remove_if([](PlainThread& p) {
    if (!p.ended.load(std::memory_order_acquire)) return false;
    p.thread.join();
    return true;
  });
  auto& entry = plain_.emplace_back();
  entry.thread = std::thread([body = std::move(body), &ended = entry.ended]() mutable {
    body();
    body = nullptr;  // what it holds is let go before the thread counts as ended
    ended.store(true, std::memory_order_release);
  });
}

bool Runtime::wait_unless_stopping(std::chrono::steady_clock::duration duration) {
  std::unique_lock lock(mutex_);
  return stop_signal_.wait_for(lock, duration, [this] { return stopping(); });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::thread_pool& blocking_pool(Runtime& runtime) { return runtime.pools_->blocking; }

}  // namespace util
