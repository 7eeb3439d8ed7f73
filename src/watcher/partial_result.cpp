/*
 * Writes a streamed job result into a temporary file. take() opens the file on the first piece and
 * appends each piece, and finish() closes it and answers its path. The destructor removes the file
 * unless placed() was called. The first failure is kept in failure_, and every later take or
 * finish answers it.
 */
#include "watcher/partial_result.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "watcher/path_text.hpp"

namespace fs = std::filesystem;

namespace watcher {

PartialResult::~PartialResult() {
  if (file_.fd >= 0) ::close(file_.fd);
  if (!placed_ && !file_.path.empty()) ::unlink(file_.path.c_str());
}

bool PartialResult::open() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // A failure here is only logged; the file creation below decides whether open fails.
  if (ec) {
    util::watcher_log().error("Failed to create output subdir {}: {}", debug_path(folder_),
                              util::os_error_text(ec));
  }
  auto created = util::create_temp_file(folder_);
  if (!created) {
    failure_ = util::os_error_text(created.error());
    return false;
  }
  file_ = std::move(*created);
  return true;
}

bool PartialResult::take(std::string_view piece) {
  if (failure_) return false;
  if (file_.path.empty() && !open()) return false;
  while (!piece.empty()) {
    ssize_t n = ::write(file_.fd, piece.data(), piece.size());
    // EINTR retries the same piece, and a short write loops on the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure_ = util::os_error_text(errno);
      return false;
    }
    piece.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::expected<fs::path, std::string> PartialResult::finish() {
  if (failure_) return std::unexpected(*failure_);
  // When no piece came, the empty file is made now, so a result of zero bytes still has a path.
  if (file_.path.empty() && !open()) return std::unexpected(*failure_);
  if (file_.fd >= 0) {
    int closed = ::close(file_.fd);
    // fd is cleared before the result is checked, so the destructor never closes it a second time.
    file_.fd = -1;
    if (closed != 0) {
      failure_ = util::os_error_text(errno);
      return std::unexpected(*failure_);
    }
  }
  return file_.path;
}

}  // namespace watcher
