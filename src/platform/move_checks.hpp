#pragma once
// What a move across file systems needs once its copy is made: the right to remove the original,
// and room on the volume for the copy.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace platform {

// Whether this process, with its effective rights, may remove entries of `folder`: the folder is
// writable and searchable for it and not on a read-only mount. Answers the refusal, nothing when
// it may.
std::error_code may_remove_entries(const std::filesystem::path& folder);

// The room that the file system of a folder has left for this process.
struct VolumeRoom {
  std::uint64_t available = 0;  // bytes this process may still fill
  std::uint64_t block = 1;      // a file takes a whole number of these
};

// The room, or why it is not known: the system's error, or ENOTSUP for a file system that tells
// no size.
std::expected<VolumeRoom, std::error_code> volume_room(const std::filesystem::path& folder);

}  // namespace platform
