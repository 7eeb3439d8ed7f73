/*
 * Tests util::Guarded, whose lock() returns an expected-like result holding a guard that
 * dereferences twice to the value. A guard released by ordinary scope exit leaves the wrapper
 * usable. A guard destroyed while an exception unwinds through it poisons the wrapper, so a later
 * lock() returns an error instead.
 */
#include "util/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

TEST(Guarded, LockGivesAccessAndStaysUsable) {
  util::Guarded<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    **guard += 41;
  }
  auto again = value.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 42);
}

TEST(Guarded, ThreadThatThrowsWhileHoldingPoisonsIt) {
  util::Guarded<int> value(0);
  std::thread failing([&] {
    try {
      auto guard = value.lock();
      **guard = 7;
      throw std::runtime_error("task failed inside");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  auto guard = value.lock();
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().message(), "poisoned lock: another task failed inside");
}

TEST(Guarded, GuardMovedOutOfScopeDoesNotPoison) {
  util::Guarded<int> value(0);
  auto take = [&] { return value.lock(); };
  { auto guard = take(); }
  EXPECT_FALSE(value.is_poisoned());
}
