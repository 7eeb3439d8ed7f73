#include "util/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {
// Coroutines take what they use as parameters: a capturing lambda dies before its coroutine ends.
asio::awaitable<void> sleep_then_block(util::Runtime& runtime, std::promise<bool>& on_worker,
                                       std::promise<bool>& back_on_worker,
                                       std::promise<int>& done) {
  co_await util::sleep_for(5ms);
  int v = co_await util::run_blocking(runtime, [&] {
    on_worker.set_value(runtime.io().get_executor().running_in_this_thread());
    return 21;
  });
  back_on_worker.set_value(runtime.io().get_executor().running_in_this_thread());
  done.set_value(v * 2);
}

asio::awaitable<void> sleep_and_count(std::atomic<int>& finished, int total,
                                      std::promise<void>& all) {
  co_await util::sleep_for(10ms);
  if (++finished == total) all.set_value();
}
}  // namespace

TEST(Runtime, SpawnedTasksWaitOnTimersAndBlockingWorkLeavesWorkersFree) {
  util::Runtime runtime(2, 2);
  std::promise<bool> on_worker;
  std::promise<bool> back_on_worker;
  std::promise<int> done;
  runtime.spawn(sleep_then_block(runtime, on_worker, back_on_worker, done));
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), 42);
  EXPECT_FALSE(on_worker.get_future().get());  // the work ran on the blocking pool
  EXPECT_TRUE(back_on_worker.get_future().get());
}

TEST(Runtime, ManyTimersCostNoThreads) {
  util::Runtime runtime(1, 1);
  std::atomic<int> finished{0};
  std::promise<void> all;
  constexpr int kTasks = 1000;
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn(sleep_and_count(finished, kTasks, all));
  }
  ASSERT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
}
