#pragma once
// Moving a file to a name that nothing may hold yet, and copying a file in pieces that a quit can
// stop.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <system_error>

namespace platform {

// Renames `from` to `to` unless `to` already names something: then fails with file_exists and
// leaves both alone. Across file systems it fails with cross_device_link.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// The size of the pieces of copy_file_in_pieces.
inline constexpr std::size_t kCopyPiece = 1024 * 1024;

// Copies the file at `from` to `to`, with its permission bits, asking `stopping` before each
// piece. The copy is written under a hidden temporary name beside `to` and then renamed there, so
// `to` never shows a part of it: it replaces a file at `to` when `replace` is set, and otherwise
// fails with file_exists. A copy that fails, or that `stopping` ends (operation_canceled), leaves
// nothing at `to` of its own and `from` as it was.
std::error_code copy_file_in_pieces(const std::filesystem::path& from,
                                    const std::filesystem::path& to, bool replace,
                                    const std::function<bool()>& stopping);

// The longest file name, in bytes, that the file systems here take.
std::size_t longest_file_name();

}  // namespace platform
