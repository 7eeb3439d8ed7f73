#pragma once
// What tells one file from another at the same path: the file itself (device and inode) and its
// state (size and modification time).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since the epoch

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, symbolic links followed, or the error its status gave.
std::expected<FileIdentity, std::error_code> read_file_identity(const std::filesystem::path& path);

// The identity of the file at `path`, symbolic links followed; none when its status cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Whether nothing stands at `path` for certain: its folder can be read, lies on the file system
// `device` and holds no entry of that name. A folder that is missing or cannot be read, or one of
// another file system (the bare mount point of a share that is gone), cannot tell.
bool known_absent(const std::filesystem::path& path, std::uint64_t device);

}  // namespace platform
