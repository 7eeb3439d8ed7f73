#pragma once
// Reading a whole file, and replacing a file's whole content through a temporary file beside it and
// a rename, so a crash in the middle never leaves a cut file behind. By default the replaced file
// keeps its permission bits and a new file gets the default ones; the program's own state is
// written owner-only instead.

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

// The bytes of a regular file, or the system's message with " (os error N)". Anything else in its
// place (a folder, a FIFO, a device, a socket) is refused without waiting on it: nothing blocks
// on a FIFO without a writer.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Who may read and write what a replacement writes.
enum class FileAccess {
  keep,        // a replaced file keeps its bits, a new one gets the default ones
  owner_only,  // folders made for it 0700, the file 0600, whatever the umask
};

// Creates `folder` with any missing ancestors, each of them owner-only (0700) whatever the umask.
// A folder that is already there is left as it is.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// When `folder` is the user's own and others may write into it, makes it owner-only (0700) and
// answers the mode bits it had; nothing when it was not open, is missing or is not ours.
std::expected<std::optional<unsigned>, std::string> close_open_folder(
    const std::filesystem::path& folder);

// A file's new content, written in full and flushed beside it under a temporary name, not yet in
// its place: the one step left (the rename) needs no space on the disk. Dropped without commit(),
// the temporary file is removed and the file stays as it was.
class PendingReplacement {
 public:
  PendingReplacement(std::filesystem::path target, std::filesystem::path temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  PendingReplacement(PendingReplacement&& other) noexcept;
  PendingReplacement& operator=(PendingReplacement&&) = delete;
  PendingReplacement(const PendingReplacement&) = delete;
  ~PendingReplacement();

  // Puts the new content in place.
  std::expected<void, std::string> commit();

 private:
  std::filesystem::path target_, temp_;
};

// Creates the file's folder with any missing ancestors and writes the replacement of the file
// beside it. A symbolic link at `path` is followed, so the file it points to is the one replaced.
// The failure is answered as the system's message with " (os error N)".
std::expected<PendingReplacement, std::string> prepare_replacement(
    const std::filesystem::path& path, std::string_view content,
    FileAccess access = FileAccess::keep);

// prepare_replacement, then commit.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content,
                                              FileAccess access = FileAccess::keep);

}  // namespace util
