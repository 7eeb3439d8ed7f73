// Parsing server answers: the program's JSON value against nlohmann::json on the same texts.
//
//   json_bench [rounds=5] [scale=1]
//
// Three texts, each `scale` times its size: an 8 MB job list (an object whose "data" holds small
// job records), an 8 MB array of numbers and a 4 MB channel list. Each is parsed `rounds` times by
// util::json::parse and by nlohmann::json::parse, alternating. Printed per text and parser: the
// median time, the peak heap while parsing and the heap the parsed value keeps, both above the
// heap in use just before the parse. The heap is counted by this program's own operator new and
// delete, which every allocation of both parsers goes through (malloc_usable_size of each block).

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_value.hpp"

// Heap accounting ---------------------------------------------------------------------------------

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void counted_in(void* p) {
  const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

void* counted_new(std::size_t n, std::size_t align = 0) {
  void* p =
      align > alignof(std::max_align_t)
          ? std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align)
          : std::malloc(std::max<std::size_t>(n, 1));
  if (!p) throw std::bad_alloc();
  counted_in(p);
  return p;
}

void counted_delete(void* p) noexcept {
  if (!p) return;
  live_bytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_new(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_new(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }

// Texts -------------------------------------------------------------------------------------------

namespace {

// A job list as an on-premises server writes it: most jobs waiting, some done, a few refused.
std::string job_list(std::size_t size) {
  std::string text = R"({"data":[)";
  for (std::size_t i = 0; text.size() < size; ++i) {
    if (i) text += ',';
    const std::string id = std::to_string(100000 + i);
    text += R"({"jobID":)" + id;
    if (i % 50 == 0) {
      text += R"(,"ready":false,"terminated":true,"badFolder":true,"badReason":"Unsupported file")";
    } else {
      text += i % 4 == 0 ? R"(,"ready":true,"terminated":true)" : R"(,"ready":false)";
    }
    text += R"(,"imageName":"scan_)" + id + R"(.jpg"})";
  }
  return text + "]}";
}

// Integers of one to six digits, some negative, and a fraction now and then.
std::string number_array(std::size_t size) {
  std::string text = "[";
  std::uint32_t state = 12345;
  for (std::size_t i = 0; text.size() < size; ++i) {
    state = state * 1103515245u + 12345u;
    if (i) text += ',';
    const std::uint32_t digits = 1 + (state >> 16) % 6;
    std::uint32_t n = (state >> 8) % 1000000;
    while (n >= 1 && std::to_string(n).size() > digits) n /= 10;
    if (i % 5 == 0) text += '-';
    text += std::to_string(n);
    if (i % 7 == 0) text += ".25";
  }
  return text + "]";
}

// A channel list under "data", every channel with all eight keys.
std::string channel_list(std::size_t size) {
  std::string text = R"({"data":[)";
  const char* types[] = {"retouch", "cutout", "colour"};
  for (std::size_t i = 0; text.size() < size; ++i) {
    if (i) text += ',';
    text += R"({"nummer":)" + std::to_string(i + 1) + R"(,"id":)" + std::to_string(5000 + i) +
            R"(,"name":"Channel )" + std::to_string(i + 1) + R"( portrait","type":")" +
            types[i % 3] + R"(","group":"Studio )" + std::to_string(i % 40) +
            R"(","creditsPerImage":)" + std::to_string(1 + i % 3) + R"(,"hasMasking":)" +
            (i % 2 ? "true" : "false") + R"(,"hasUpscaling":)" + (i % 3 ? "false" : "true") + "}";
  }
  return text + "]}";
}

struct Figures {
  std::vector<double> seconds;
  std::size_t peak = 0;  // bytes above the heap before the parse
  std::size_t kept = 0;
  bool ok = true;
};

template <class Parse>
void measure(Figures& figures, Parse parse) {
  const std::size_t before = live_bytes.load();
  peak_bytes.store(before);
  const auto start = std::chrono::steady_clock::now();
  {
    auto parsed = parse();
    figures.seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    figures.kept = live_bytes.load() - before;
    figures.ok = figures.ok && static_cast<bool>(parsed);
  }
  figures.peak = std::max(figures.peak, peak_bytes.load() - before);
}

double mb(std::size_t bytes) { return bytes / 1e6; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double scale = argc > 2 ? std::atof(argv[2]) : 1;
  struct Text {
    const char* name;
    std::string text;
  };
  const Text texts[] = {
      {"job list", job_list(static_cast<std::size_t>(8e6 * scale))},
      {"numbers", number_array(static_cast<std::size_t>(8e6 * scale))},
      {"channel list", channel_list(static_cast<std::size_t>(4e6 * scale))},
  };
  bool all_ok = true;
  std::printf("%-13s %9s %10s  %-15s %9s %11s %11s %7s\n", "text", "size MB", "values", "parser",
              "median s", "peak MB", "kept MB", "peak/x");
  for (const Text& t : texts) {
    Figures ours, theirs;
    std::size_t values = 0;
    for (int i = 0; i < rounds; ++i) {
      measure(ours, [&] {
        auto v = util::json::parse(t.text);
        if (v && i == 0) {
          const util::json::Value* list = v->is_object() ? v->find("data") : &*v;
          values = list ? list->size() : 0;
        }
        return v;
      });
      measure(theirs, [&] {
        auto j = nlohmann::json::parse(t.text, nullptr, false);
        return j.is_discarded() ? std::nullopt : std::optional(std::move(j));
      });
    }
    for (auto [name, f] : {std::pair{"util::json", &ours}, std::pair{"nlohmann::json", &theirs}}) {
      std::printf("%-13s %9.2f %10zu  %-15s %9.3f %11.1f %11.1f %7.1f%s\n", t.name,
                  mb(t.text.size()), values, name, median(f->seconds), mb(f->peak), mb(f->kept),
                  static_cast<double>(f->peak) / t.text.size(), f->ok ? "" : "  FAILED");
      all_ok = all_ok && f->ok;
    }
  }
  return all_ok ? 0 : 1;
}
