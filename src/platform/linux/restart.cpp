#include "platform/restart.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/descriptors.hpp"
#include "util/os_error_text.hpp"

namespace platform {
namespace {

std::expected<std::filesystem::path, std::string> resolve_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        fmt::format("cannot find the program's executable: {}", util::os_error_text(error)));
  }
  return path;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::expected<std::filesystem::path, std::string> executable_path() {
  static const auto path = resolve_executable();
  return path;
}

std::string restart_program() {
  auto path = executable_path();
  if (!path) return path.error();
  auto args = own_arguments();
  if (args.empty()) return "cannot read the program's arguments";
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Sockets and files of this process (the single-instance socket among them) must not live on
  // in the new program; marked rather than closed, so a failed exec leaves them usable.
  mark_close_on_exec_from(3);
  // The new program starts with the limit this one was given, and raises it itself. The exec
  // replaces the process, so the limit is lowered here, for the moment until it; a failed start
  // raises it again.
  const bool restored = restore_descriptor_limit();
  ::execv(path->c_str(), argv.data());
  const int error = errno;
  if (restored) raise_descriptor_limit();
  return fmt::format("cannot start {}: {}", path->string(), util::os_error_text(error));
}

}  // namespace platform
