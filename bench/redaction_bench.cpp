// Removing a request's query and user part from a failure text built to be slow to clean.
//
//   redaction_bench [kib=40,1024] [rounds=5]
//
// For each size the text is layers of the query and the user part of one address, each split in
// two around the layers inside it (8.5 bytes a layer on average), so that every removal joins the
// next layer out. Printed: the median and the slowest time of `strip_query` over the rounds, wall
// clock and CPU time of the thread, and whether every layer went.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/address_redaction.hpp"

using namespace std::chrono;

namespace {

constexpr const char* kUrl = "https://ann:pw@h/p?token=abc";

std::string nested_text(std::size_t size) {
  const std::string_view pieces[] = {"?token=abc", "ann:pw@"};
  std::vector<std::string_view> heads, tails;  // innermost layer first
  for (std::size_t layer = 0, length = 0; length < size; ++layer) {
    std::string_view piece = pieces[layer % 2];
    heads.push_back(piece.substr(0, piece.size() / 2));
    tails.push_back(piece.substr(piece.size() / 2));
    length += piece.size();
  }
  std::string text;
  for (auto head = heads.rbegin(); head != heads.rend(); ++head) text += *head;
  for (std::string_view tail : tails) text += tail;
  return text;
}

// The CPU time of this thread: on a shared machine the time it was not running is left out.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

std::vector<std::size_t> sizes_from(const char* arg) {
  std::vector<std::size_t> kib;
  std::stringstream list(arg);
  for (std::string item; std::getline(list, item, ',');) kib.push_back(std::stoul(item));
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  const auto kib = sizes_from(argc > 1 ? argv[1] : "40,1024");
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  bool all_clean = true;
  for (std::size_t size : kib) {
    const std::string text = nested_text(size * 1024);
    std::vector<double> times, cpu_times;
    std::string out;
    for (int i = 0; i < rounds; ++i) {
      const double cpu_start = cpu_ms();
      auto start = steady_clock::now();
      out = api_client::strip_query(text, kUrl);
      times.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
      cpu_times.push_back(cpu_ms() - cpu_start);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu_times.begin(), cpu_times.end());
    const bool clean = out.empty();
    all_clean = all_clean && clean;
    std::printf(
        "%zu KiB (%zu bytes): median %.2f ms, max %.2f ms (CPU median %.2f ms, max %.2f ms), %s\n",
        size, text.size(), times[times.size() / 2], times.back(), cpu_times[cpu_times.size() / 2],
        cpu_times.back(), clean ? "every layer removed" : "LAYERS LEFT");
  }
  return all_clean ? 0 : 1;
}
