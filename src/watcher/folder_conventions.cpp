#include "watcher/folder_conventions.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/file_moves.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/time_text.hpp"
#include "watcher/left_overs.hpp"
#include "watcher/path_text.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

constexpr std::string_view kNoteSuffix = ".log";
// How often a name taken by another run at the same moment is given up for the next free one.
constexpr int kNameAttempts = 100;

// Path components compared the way paths are: "a//b/" is a, b; an inner "." is dropped.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    auto text = part.string();
    if (text.empty()) continue;
    if (text == "." && !out.empty()) continue;
    out.push_back(std::move(text));
  }
  return out;
}

// Whether `folder` or one of the `levels` - 1 folders above it is a symbolic link: such a folder
// and everything below it lie behind the link, outside the input folder's own tree.
bool behind_a_link(fs::path folder, unsigned levels) {
  for (unsigned i = 0; i < levels && !folder.empty(); ++i) {
    std::error_code ec;
    if (fs::is_symlink(folder, ec)) return true;
    folder = folder.parent_path();
  }
  return false;
}

bool occupied(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Moves a file to a name that nothing holds; across file systems by copying it in pieces and
// then removing the original, unless a different file has taken its path during the copy. Answers
// how it went; `error` holds the failure, file_exists when the name was taken meanwhile. What fails
// or is stopped leaves the file where it was and nothing at `to`.
ErrorMove move_file(const fs::path& from, const fs::path& to,
                    const std::optional<platform::FileIdentity>& uploaded,
                    const std::function<bool()>& stopping, std::error_code& error) {
  error = platform::rename_no_replace(from, to);
  if (!error) return ErrorMove::Moved;
  if (error != std::errc::cross_device_link) return ErrorMove::Failed;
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

void write_note(const fs::path& note, std::string_view message) {
  if (auto written = util::replace_file(note, error_note(message, util::utc_now())); !written) {
    util::watcher_log().error("Failed to write error note {}: {}", debug_path(note),
                              written.error());
  }
}

}  // namespace

bool changed_meanwhile(const fs::path& path,
                       const std::optional<platform::FileIdentity>& uploaded) {
  auto now = platform::file_identity(path);
  if (!now || now == uploaded) return false;
  util::watcher_log().info("{} changed while it was processed: left in place to be processed anew",
                           debug_path(path));
  return true;
}

std::string compute_relative_subdir(const fs::path& path, std::string_view folder_in) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  auto below = components(parent);
  auto base = components(fs::path(folder_in));
  if (base.size() > below.size()) return {};
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (below[i] != base[i]) return {};
  }
  std::string out;
  for (std::size_t i = base.size(); i < below.size(); ++i) {
    const auto& part = below[i];
    if (part == "..") return {};
    if (part == "." || part == "/") continue;
    if (!out.empty()) out += '/';
    out += lossy_utf8(part);
  }
  return out;
}

fs::path subdir_join(std::string_view base, std::string_view relative_subdir) {
  fs::path out(base);
  std::size_t start = 0;
  while (start <= relative_subdir.size()) {
    auto end = relative_subdir.find('/', start);
    if (end == std::string_view::npos) end = relative_subdir.size();
    if (end > start) out /= fs::path(relative_subdir.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_os_cruft(std::string_view name) {
  if (name.size() >= 2 && name.starts_with("._")) return true;
  for (auto exact : {".DS_Store", ".Trashes", ".fseventsd", ".directory", ".Spotlight-V100"}) {
    if (name == exact) return true;
  }
  // Lower case: ASCII, and the Kelvin sign, the one other letter that lowers into these names.
  std::string lower;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i, 3) == "\xE2\x84\xAA") {
      lower += 'k';
      i += 2;
      continue;
    }
    char c = name[i];
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower == "thumbs.db" || lower == "ehthumbs.db" || lower == "desktop.ini";
}

std::string error_note(std::string_view message, util::UtcTime now) {
  return fmt::format("Error: {}\nTime: {}\n", message, util::note_time_text(now));
}

std::string take_free_name(const fs::path& folder, std::string_view name, std::size_t limit,
                           const std::function<bool(const std::string&)>& take) {
  auto free_name = [&] {
    std::string first = fitted_name(name, limit);
    if (!occupied(folder / first)) return first;
    for (unsigned n = 2;; ++n) {
      auto number = fmt::format(" ({})", n);
      fs::path as_path(fitted_name(name, limit - number.size()));
      auto candidate = as_path.stem().string() + number + as_path.extension().string();
      if (!occupied(folder / candidate)) return candidate;
    }
  };
  std::string offered;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    offered = free_name();
    if (!take(offered)) break;
  }
  return offered;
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

ErrorMove move_to_error(const fs::path& path, std::string_view folder_error, std::string_view name,
                        std::string_view relative_subdir, std::string_view message,
                        const std::optional<platform::FileIdentity>& uploaded,
                        const std::function<bool()>& stopping) {
  auto& log = util::watcher_log();
  if (changed_meanwhile(path, uploaded)) return ErrorMove::Changed;

  auto mirror = subdir_join(folder_error, relative_subdir);
  std::error_code ec;
  fs::create_directories(mirror, ec);
  if (ec) {
    log.error("Failed to create error subdir {}: {}", debug_path(mirror), util::os_error_text(ec));
  }

  // Another run failing a file of the same name may take the free name first; the move never
  // replaces, so it then takes the next one.
  ErrorMove outcome = ErrorMove::Failed;
  std::string target_name = take_free_error_name(mirror, name, [&](const std::string& candidate) {
    outcome = move_file(path, mirror / candidate, uploaded, stopping, ec);
    return outcome == ErrorMove::Failed && ec == std::errc::file_exists;
  });
  switch (outcome) {
    case ErrorMove::Changed:
      return outcome;
    case ErrorMove::Stopped:
      log.debug("Move of {} to the error folder stopped: quitting", debug_path(path));
      return outcome;
    case ErrorMove::Failed:
      log.error("Failed to move {} to the error folder: {}", debug_path(path),
                util::os_error_text(ec));
      break;
    case ErrorMove::Moved:
      prune_empty_subdirs(path, relative_subdir);
      break;
  }
  write_note(mirror / note_name(target_name), message);
  return outcome;
}

void prune_empty_subdirs(const fs::path& path, std::string_view relative_subdir) {
  unsigned levels = 0;
  for (const auto& piece : components(fs::path(relative_subdir))) {
    if (piece != "/") ++levels;
  }
  if (levels == 0) return;
  fs::path folder = path.parent_path();
  if (folder.empty()) return;
  if (behind_a_link(folder, levels)) {
    util::watcher_log().debug("Stop pruning at {}: symbolic link", debug_path(folder));
    return;
  }
  for (unsigned i = 0; i < levels; ++i) {
    std::vector<fs::path> cruft;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      util::watcher_log().debug("Stop pruning at {}: contains real content", debug_path(folder));
      return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      auto name = file_name_text(it->path());
      // A temporary file that a killed run left is no content; one still being written is.
      if (it->is_symlink(type_ec) || fs::is_directory(it->path(), type_ec) || name.empty() ||
          (!is_os_cruft(name) && !is_left_over(name))) {
        util::watcher_log().debug("Stop pruning at {}: contains real content", debug_path(folder));
        return;
      }
      cruft.push_back(it->path());
    }
    for (const auto& file : cruft) {
      if (is_os_cruft(file_name_text(file))) {
        fs::remove(file, ec);
      } else {
        remove_if_left_over(file);
      }
    }
    fs::remove(folder, ec);
    if (ec) {
      util::watcher_log().debug("remove_dir failed for {}: {}", debug_path(folder),
                                util::os_error_text(ec));
      return;
    }
    util::watcher_log().debug("Pruned empty subdir {}", debug_path(folder));
    folder = folder.parent_path();
    if (folder.empty()) return;
  }
}

}  // namespace watcher
