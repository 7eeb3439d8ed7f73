#include "watcher/error_folder.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "platform/file_moves.hpp"
#include "platform/move_checks.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/time_text.hpp"
#include "watcher/changed_meanwhile.hpp"
#include "watcher/free_names.hpp"
#include "watcher/path_text.hpp"
#include "watcher/subfolders.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

constexpr std::string_view kNoteSuffix = ".log";

std::uint64_t whole_blocks(std::uint64_t bytes, std::uint64_t block) {
  return (bytes + block - 1) / block * block;
}

// A copy across file systems is worth its bytes only when the steps after it can be taken too:
// the removal of the original and the note beside the copy. Answers what would fail. A room that
// cannot be read, or that its volume does not tell, is left for the copy to find out.
std::error_code copy_can_finish(const fs::path& from, const fs::path& folder,
                                std::uint64_t note_size) {
  if (auto refused =
          platform::may_remove_entries(from.has_parent_path() ? from.parent_path() : ".")) {
    return refused;
  }
  std::error_code error;
  const std::uint64_t size = fs::file_size(from, error);
  if (error) return error;
  auto room = platform::volume_room(folder);
  if (room &&
      whole_blocks(size, room->block) + whole_blocks(note_size, room->block) > room->available) {
    return std::make_error_code(std::errc::no_space_on_device);
  }
  return {};
}

// Moves a file to a name that nothing holds; across file systems by copying it in pieces and
// then removing the original, unless a different file has taken its path during the copy. A copy
// is only begun when the removal and a note of `note_size` bytes can follow it. Answers how it
// went; `error` holds the failure, file_exists when the name was taken meanwhile. What fails or is
// stopped leaves the file where it was and nothing at `to`.
ErrorMove move_file(const fs::path& from, const fs::path& to, std::uint64_t note_size,
                    const std::optional<platform::FileIdentity>& uploaded,
                    const std::function<bool()>& stopping, std::error_code& error) {
  error = platform::rename_no_replace(from, to);
  if (!error) return ErrorMove::Moved;
  if (error != std::errc::cross_device_link) return ErrorMove::Failed;
  error = copy_can_finish(from, to.parent_path(), note_size);
  if (error) return ErrorMove::Failed;
  error = platform::copy_file_in_pieces(from, to, false, stopping);
  if (error == std::errc::operation_canceled) return ErrorMove::Stopped;
  if (error) return ErrorMove::Failed;
  std::error_code ignored;
  if (changed_meanwhile(from, uploaded)) {
    fs::remove(to, ignored);  // a copy of the old version; the new one stays to be processed
    return ErrorMove::Changed;
  }
  fs::remove(from, error);
  if (error) {
    fs::remove(to, ignored);  // the original stays the one copy
    return ErrorMove::Failed;
  }
  return ErrorMove::Moved;
}

void write_note(const fs::path& note, const ErrorFolderMove& move) {
  if (auto written = util::replace_file(note, error_note(move.message, move.failed_at)); !written) {
    util::watcher_log().error("Failed to write error note {}: {}", debug_path(note),
                              written.error());
  }
}

// The first try tells every failure; a try again tells only what is new.
enum class Attempt { First, Again };

ErrorMove move_into_mirror(const fs::path& path, const ErrorFolderMove& move,
                           const std::optional<platform::FileIdentity>& uploaded,
                           const std::function<bool()>& stopping, const KeptFolders& kept,
                           Attempt attempt) {
  auto& log = util::watcher_log();
  const bool first = attempt == Attempt::First;
  auto mirror = subdir_join(move.folder_error, move.relative_subdir);
  std::error_code ec;
  fs::create_directories(mirror, ec);
  if (ec && first) {
    log.error("Failed to create error subdir {}: {}", debug_path(mirror), util::os_error_text(ec));
  }

  // Another run failing a file of the same name may take the free name first; the move never
  // replaces, so it then takes the next one.
  ErrorMove outcome = ErrorMove::Failed;
  const auto note_size = error_note(move.message, move.failed_at).size();
  std::string target_name = take_free_error_name(mirror, move.name, [&](const std::string& name) {
    outcome = move_file(path, mirror / name, note_size, uploaded, stopping, ec);
    return outcome == ErrorMove::Failed && ec == std::errc::file_exists;
  });
  switch (outcome) {
    case ErrorMove::Changed:
      return outcome;
    case ErrorMove::Stopped:
      log.debug("Move of {} to the error folder stopped: quitting", debug_path(path));
      return outcome;
    case ErrorMove::Failed:
      if (!first) return outcome;
      log.error("Failed to move {} to the error folder: {}", debug_path(path),
                util::os_error_text(ec));
      break;
    case ErrorMove::Moved:
      prune_empty_subdirs(path, move.relative_subdir, kept);
      break;
  }
  write_note(mirror / note_name(target_name), move);
  return outcome;
}

}  // namespace

std::string error_note(std::string_view message, util::UtcTime now) {
  return fmt::format("Error: {}\nTime: {}\n", message, util::note_time_text(now));
}

std::string take_free_error_name(const fs::path& folder, std::string_view name,
                                 const std::function<bool(const std::string&)>& take) {
  // Room is left for the note's ".log".
  return take_free_name(folder, name, platform::longest_file_name() - kNoteSuffix.size(), take);
}

std::string note_name(std::string_view name) {
  return fitted_name(name, platform::longest_file_name() - kNoteSuffix.size()) +
         std::string(kNoteSuffix);
}

ErrorMove move_to_error(const fs::path& path, const ErrorFolderMove& move,
                        const std::optional<platform::FileIdentity>& uploaded,
                        const std::function<bool()>& stopping, const KeptFolders& kept) {
  if (changed_meanwhile(path, uploaded)) return ErrorMove::Changed;
  return move_into_mirror(path, move, uploaded, stopping, kept, Attempt::First);
}

ErrorMove move_to_error_again(const fs::path& path, const ErrorFolderMove& move,
                              const platform::FileIdentity& uploaded,
                              const std::function<bool()>& stopping, const KeptFolders& kept) {
  return move_into_mirror(path, move, uploaded, stopping, kept, Attempt::Again);
}

}  // namespace watcher
