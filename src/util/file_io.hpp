#pragma once
// Reading a whole file, and replacing a file's whole content through a temporary file beside it and
// a rename, so a crash in the middle never leaves a cut file behind. The replaced file keeps its
// permission bits; a new file gets the default ones.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// A new file, opened for writing, under a hidden temporary name in `folder`:
// ".tavrelund-<process id>-<n>.part". A name that a killed earlier run of the same process id
// left behind is passed over for the next one. Answers the errno of the failure.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
};
std::expected<TempFile, int> create_temp_file(const std::filesystem::path& folder,
                                              unsigned mode = 0666);

// The process id that a name of create_temp_file's form carries; none for any other name.
std::optional<long> temp_file_owner(std::string_view name);

// The file's bytes, or the system's message with " (os error N)".
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Creates the file's folder with any missing ancestors, then replaces the file. A symbolic link
// at `path` is followed, so the file it points to is the one replaced. The failure is answered as
// the system's message with " (os error N)".
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content);

}  // namespace util
