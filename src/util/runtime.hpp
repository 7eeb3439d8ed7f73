#pragma once
// The task runtime: one io_context run by a few worker threads for coroutines and timers, and a
// separate pool for blocking file work, so no worker thread ever sleeps or blocks on a disk.
// It also keeps the plain threads the program starts beside it, so that stopping it joins every
// thread.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace util {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 4);
  ~Runtime();  // stops, joins every thread and drops the tasks left
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Valid until drop_tasks().
  asio::io_context& io() { return pools_->io; }
  asio::any_io_executor executor() { return pools_->io.get_executor(); }

  // Starts a detached task; nothing awaits it. An exception that escapes is logged. Once the
  // tasks are dropped, a new task is dropped at once.
  void spawn(asio::awaitable<void> task);

  // Starts a plain thread that stop() joins. It should look at stopping() in its loops.
  void start_thread(std::function<void()> body);

  // True once stop() has begun: work in plain threads ends early and claims nothing new.
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

  // Blocks the calling plain thread for `duration`, or less when the runtime stops; answers
  // whether it stops.
  bool wait_unless_stopping(std::chrono::steady_clock::duration duration);

  // Stops: no task runs any more (the pending ones stay suspended), the blocking pool takes no
  // further work, and every thread of the runtime is joined after its current step. The plain
  // threads must have been told to end first (their watch dropped). Never call it on one of the
  // runtime's own threads.
  void stop();

  // Destroys every task that has not ended, without resuming it, so whatever it holds is let go.
  // Only after stop() and after everything that could still hand a task its answer (the transfer
  // driver) has let go of it.
  void drop_tasks();

 private:
  struct Pools {
    explicit Pools(unsigned blocking_threads) : blocking(blocking_threads) {}
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
    // After `io`: a waiting task dropped with the pool hands its unwinding to `io`.
    asio::thread_pool blocking;
  };
  struct PlainThread {
    std::thread thread;
    std::atomic<bool> ended{false};
  };

  std::unique_ptr<Pools> pools_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::list<PlainThread> plain_;  // under mutex_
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
