#pragma once
// UTC instants with nanosecond precision.

#include <chrono>

namespace util {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace util
