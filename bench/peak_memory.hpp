#pragma once
// Resident memory of the benchmark process, and its peak while something runs (sampled every
// 5 ms, since the kernel's own high-water mark also counts what came before).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

inline long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Samples from construction until stop().
class PeakRss {
 public:
  PeakRss() : idle_kb_(rss_kb()), peak_kb_(idle_kb_) {
    sampler_ = std::thread([this] {
      while (!done_) {
        long now = rss_kb();
        if (now > peak_kb_) peak_kb_ = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~PeakRss() { stop(); }

  void stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  long idle_kb() const { return idle_kb_; }
  long peak_kb() const { return peak_kb_; }

 private:
  long idle_kb_;
  std::atomic<long> peak_kb_;
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

}  // namespace bench
