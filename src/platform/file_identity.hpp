#pragma once
// What tells one file from another at the same path: the file itself (device and inode) and its
// state (size and modification time).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, symbolic links followed; none when its status cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace platform
