#include "platform/processes.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

// The executable of /proc/<id>; an update that replaced the file shows the old one as deleted.
std::string executable_of(const std::string& proc, std::error_code& ec) {
  auto target = fs::read_symlink(proc + "/exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

// The kernel's name of /proc/<id>: the first 15 bytes of its executable's file name.
std::string name_of(const std::string& proc) {
  std::ifstream in(proc + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

bool is_running_instance(long pid) {
  if (pid <= 0 || static_cast<pid_t>(pid) != pid) return false;
  if (pid == ::getpid()) return true;
  // Signal 0 only asks whether the process is there; EPERM: it is, another user's.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;

  static const std::string own_executable = [] {
    std::error_code ec;
    return executable_of("/proc/self", ec);
  }();
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  auto executable = executable_of(proc, ec);
  if (!ec && !own_executable.empty() && executable == own_executable) return true;
  auto name = name_of(proc);
  if (name.empty()) return ec.value() != ENOENT;  // there, and nothing to tell it by
  return name == fs::path(own_executable).filename().string().substr(0, 15);
}

}  // namespace platform
