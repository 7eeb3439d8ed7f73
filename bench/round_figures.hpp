#pragma once
// Runs a benchmark's rounds and prints the median and the slowest of them.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// `round` answers the seconds it measured, or a negative value when the round failed. Answers the
// process's exit status: 1 when any round failed.
inline int run_rounds(int rounds, const std::function<double()>& round) {
  std::vector<double> times;
  bool failed = false;
  for (int i = 0; i < rounds; ++i) {
    double t = round();
    if (t < 0)
      failed = true;
    else
      times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    std::printf("close to exit: median %.3f s, max %.3f s\n", times[times.size() / 2],
                times.back());
  }
  return failed ? 1 : 0;
}

}  // namespace bench
