#include "support/test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() / ("tavrelund-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {
const char* kVars[4] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
}

TempHome::TempHome() {
  for (int i = 0; i < 4; ++i) {
    if (const char* v = std::getenv(kVars[i])) {
      had_[i] = true;
      saved_[i] = v;
    }
  }
  auto runtime = dir_.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", dir_.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir_.path() / ".local" / "state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

TempHome::~TempHome() {
  for (int i = 0; i < 4; ++i) {
    if (had_[i]) {
      setenv(kVars[i], saved_[i].c_str(), 1);
    } else {
      unsetenv(kVars[i]);
    }
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::size_t inotify_watches(const fs::path& process) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator fd(process / "fdinfo", ec); !ec && fd != fs::directory_iterator();
       fd.increment(ec)) {
    std::ifstream info(fd->path());
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("inotify wd:")) ++count;
    }
  }
  return count;
}

}  // namespace testsupport
