#pragma once
// Shared test fixtures: a private temporary home with the XDG folders pointed into it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

// How long a test waits for an event before it calls it missing. Only a guard against a hang:
// a loaded machine or a sanitizer build can be many times slower than a quiet one.
inline constexpr std::chrono::seconds kEventLimit{60};

// A fresh temporary folder, removed with everything in it when the value goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR at a temporary folder for the
// life of the value, and puts them back afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path config_dir() const { return dir_.path() / ".config" / "TavrelundConnect"; }
  std::filesystem::path state_dir() const { return dir_.path() / ".local" / "state"; }

 private:
  TempDir dir_;
  std::string saved_[4];
  bool had_[4]{};
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The folder watches that a process holds, as the kernel counts them: the "inotify wd:" lines of
// its descriptors' fdinfo. `process` is its folder under /proc, "/proc/self" for this one.
std::size_t inotify_watches(const std::filesystem::path& process);

// Waits until nothing but `held` itself holds the fake: every task and thread that took a copy has
// let go of it, so the fake never ends on one of its own runtime's threads.
template <class Fake>
bool wait_until_released(const std::shared_ptr<Fake>& held,
                         std::chrono::milliseconds timeout = kEventLimit) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (held.use_count() > 1) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Counting is a plain read; taking and dropping a reference orders this thread after every
  // release, so what those threads did is seen here.
  { auto sync = held; }
  return true;
}

}  // namespace testsupport
