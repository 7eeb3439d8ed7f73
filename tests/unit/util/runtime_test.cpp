#include "util/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/test_support.hpp"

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
  ASSERT_EQ(result.wait_for(testsupport::kEventLimit), std::future_status::ready);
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
  ASSERT_EQ(all.get_future().wait_for(testsupport::kEventLimit), std::future_status::ready);
}

namespace {
asio::awaitable<void> hold_and_sleep(std::shared_ptr<int> held) {
  co_await util::sleep_for(1h);
  *held = 1;  // never: the task is dropped
}

}  // namespace

TEST(Runtime, StopWakesAndJoinsPlainThreadsAndDroppingLetsGoOfWaitingTasks) {
  util::Runtime runtime(2, 1);
  auto held = std::make_shared<int>(0);
  for (int i = 0; i < 100; ++i) runtime.spawn(hold_and_sleep(held));
  std::atomic<bool> woken{false};
  runtime.start_thread([&] { woken = runtime.wait_unless_stopping(1h); });
  // A thread that has ended is joined when the next one starts.
  runtime.start_thread([] {});
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(runtime.stopping());

  runtime.stop();
  EXPECT_TRUE(runtime.stopping());
  EXPECT_TRUE(woken);                   // joined, and woken early
  runtime.spawn(hold_and_sleep(held));  // queued on a stopped runtime, never run
  EXPECT_GT(held.use_count(), 1);
  runtime.drop_tasks();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(*held, 0);
  runtime.spawn(hold_and_sleep(held));  // dropped at once
  EXPECT_EQ(held.use_count(), 1);
}
