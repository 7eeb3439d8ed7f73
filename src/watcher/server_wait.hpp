#pragma once
// The waits that the server asks for in seconds.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "util/timing.hpp"

namespace watcher {

// The server's seconds as a wait; a value too large to hold is as good as forever.
inline std::chrono::steady_clock::duration server_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t kLongest = 1'000'000'000;
  return util::timing().retry_after_unit * static_cast<std::int64_t>(std::min(seconds, kLongest));
}

}  // namespace watcher
