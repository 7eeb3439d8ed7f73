#include "watcher/process_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>

#include "api_client/jobs.hpp"
#include "api_client/upload.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_moves.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/text_forms.hpp"
#include "util/timing.hpp"
#include "watcher/engine_events.hpp"
#include "watcher/folder_conventions.hpp"
#include "watcher/path_text.hpp"

namespace fs = std::filesystem;
using api_client::ApiError;
using api_client::JobResult;

namespace watcher {
namespace {

constexpr std::uint32_t kMaxRateLimitRetries = 10;
constexpr unsigned kMaxPolls = 180;
constexpr const char* kTimeoutText = "Processing timeout (15 minutes)";

// The server's seconds as a wait; a value too large to hold is as good as forever.
std::chrono::steady_clock::duration server_seconds(std::uint64_t seconds) {
  constexpr std::uint64_t kLongest = 1'000'000'000;
  return util::timing().retry_after_unit * static_cast<std::int64_t>(std::min(seconds, kLongest));
}

model::ActivityEntry entry(const std::string& file_name, bool success, std::string message,
                           std::uint64_t size_in,
                           std::optional<std::uint64_t> size_out = std::nullopt) {
  return {util::utc_now(), file_name, success, std::move(message), size_in, size_out};
}

// Writes the whole result beside its place and then renames it there, so that a write that
// fails (a full disk) leaves no cut-off result behind, nor spoils an earlier one of that name.
// The hidden ".part" name keeps a workflow watching this folder away from it. A name that fits
// replaces a result of that name; a name that had to be shortened may be the shortened name of
// another file's result as well, so it replaces nothing and takes the next free "stem (n).ext".
// Answers the name written, or the failure's text.
std::expected<std::string, std::string> write_result(const fs::path& folder,
                                                     const std::string& name,
                                                     const std::string& bytes) {
  auto created = util::create_temp_file(folder);
  if (!created) return std::unexpected(util::os_error_text(created.error()));
  const int fd = created->fd;
  const fs::path& partial = created->path;
  auto fail = [&](int error) {
    ::unlink(partial.c_str());
    return std::unexpected(util::os_error_text(error));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  if (fitted_name(name) == name) {
    if (::rename(partial.c_str(), (folder / name).c_str()) != 0) return fail(errno);
    return name;
  }
  std::error_code ec;
  auto written = take_free_name(folder, name, platform::longest_file_name(),
                                [&](const std::string& candidate) {
                                  ec = platform::rename_no_replace(partial, folder / candidate);
                                  return ec == std::errc::file_exists;
                                });
  if (ec) return fail(ec.value());
  return written;
}

std::function<bool()> stop_flag(const WatchContext& context) {
  return [host = context.host] { return host->runtime().stopping(); };
}

// Creates the originals folder and copies the file there; failures are logged and the run goes on.
void keep_original(const WatchContext& context, const fs::path& path, const fs::path& folder,
                   const std::string& file_name) {
  auto& log = util::watcher_log();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log.error("Failed to create originals subdir {}: {}", debug_path(folder),
              util::os_error_text(ec));
  }
  ec = platform::copy_file_in_pieces(path, folder / file_name, true, stop_flag(context));
  if (ec && ec != std::errc::operation_canceled) {
    log.error("Failed to copy original {}: {}", file_name, util::os_error_text(ec));
  }
}

// Moves a failed file on the blocking pool: across file systems the move copies it. A file that
// cannot be moved is remembered, so that the scans do not upload and charge it again and again.
asio::awaitable<void> fail_file(const WatchContext& context, const fs::path& path,
                                const std::string& file_name, const std::string& relative_subdir,
                                const std::string& message,
                                const std::optional<platform::FileIdentity>& identity) {
  co_await util::run_blocking(context.host->runtime(), [&] {
    auto moved = move_to_error(path, context.folder_error, file_name, relative_subdir, message,
                               identity, stop_flag(context));
    if (moved == ErrorMove::Failed && identity) context.processed->remember(path, *identity);
  });
}

// The end of a run whose result came: in one blocking step, so that a quit never falls between
// them, the result is written and the input removed, unless another file has taken the input's
// path meanwhile (a newer version saved over it), which stays to be processed in a run of its own.
// Answers the name the result was written under, or the write's failure text.
std::expected<std::string, std::string> write_result_and_remove_input(
    const WatchContext& context, const fs::path& path, const std::string& relative_subdir,
    const std::optional<platform::FileIdentity>& identity, const fs::path& folder,
    const std::string& result_name, const std::string& bytes) {
  auto& log = util::watcher_log();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log.error("Failed to create output subdir {}: {}", debug_path(folder), util::os_error_text(ec));
  }
  auto written = write_result(folder, result_name, bytes);
  if (!written) return written;

  if (changed_meanwhile(path, identity)) return written;
  fs::remove(path, ec);
  if (ec) {
    // Left in the input folder, it must not be uploaded and charged again on the next scan.
    log.error("Failed to remove processed input {}: {}", debug_path(path), util::os_error_text(ec));
    if (identity) context.processed->remember(path, *identity);
    return written;  // a file left in place keeps its folder: nothing to prune then
  }
  prune_empty_subdirs(path, relative_subdir);
  return written;
}

}  // namespace

asio::awaitable<void> process_file(WatchContext context, fs::path path,
                                   std::string relative_subdir) {
  auto& host = *context.host;
  auto& log = util::watcher_log();
  const std::string& workflow_id = context.workflow_id;
  const std::string file_name = file_name_text(path);
  // Taken before the upload, so that a file changed while it is processed is not taken for the
  // one whose result was written.
  const auto identity = platform::file_identity(path);
  const std::uint64_t size_in = identity ? identity->size : 0;

  emit_event(host, "processing-started", file_payload(file_name, workflow_id));

  if (context.keep_originals) {
    auto folder = subdir_join(context.folder_originals, relative_subdir);
    co_await util::run_blocking(host.runtime(),
                                [&] { keep_original(context, path, folder, file_name); });
  }

  std::optional<std::string> tags;
  if (!relative_subdir.empty()) tags = "{\"relativePath\":" + json_text(relative_subdir) + "}";

  auto current = host.connection();
  if (!current) {
    // Left in the input folder: the next scan tries again.
    log.error("Cannot upload {}: {}", file_name, current.error());
    emit_processing_finished(host, workflow_id, file_name);
    co_return;
  }
  Connection connection = std::move(*current);

  // Upload, waiting out rate limits and refreshing an expired token once.
  std::uint32_t rate_limits = 0;
  bool refreshed = false;
  bool retries_exhausted = false;
  std::optional<std::string> credit_message;
  std::string failure;
  std::optional<std::string> job_id;
  for (;;) {
    auto uploaded = co_await api_client::upload_file(
        host.runtime(), connection.server_url, connection.api_base, connection.token,
        connection.client_id, context.channel_name, path, tags);
    if (uploaded) {
      job_id = uploaded->job_id;
      break;
    }
    const ApiError& error = uploaded.error();
    if (error.kind == ApiError::Kind::RateLimited) {
      if (++rate_limits > kMaxRateLimitRetries) {
        retries_exhausted = true;
        failure = fmt::format("Rate limited (max {} retries exhausted)", kMaxRateLimitRetries);
        break;
      }
      log.warn("Rate limited uploading {} (attempt {}/{}), sleeping {}s", file_name, rate_limits,
               kMaxRateLimitRetries, error.retry_after_secs);
      emit_event(host, "file-throttled",
                 json_text({{"attempt", rate_limits},
                            {"fileName", file_name},
                            {"maxAttempts", kMaxRateLimitRetries},
                            {"retryAfterSecs", error.retry_after_secs},
                            {"workflowId", workflow_id}}));
      co_await util::sleep_for(server_seconds(error.retry_after_secs));
      continue;
    }
    if (error.kind == ApiError::Kind::InsufficientCredits) {
      log.warn("Upload of {} blocked: out of credits ({})", file_name, error.message);
      credit_message = error.message;
      failure = "Out of credits: " + error.message;
      break;
    }
    if (error.kind == ApiError::Kind::Unauthorized) {
      if (refreshed) {
        failure = "Unauthorized";
        break;
      }
      refreshed = true;
      auto token = co_await host.refresh_token(connection.server_url, connection.api_base);
      if (!token) {
        failure = "Unauthorized (refresh failed: " + token.error() + ")";
        break;
      }
      connection.token = *token;
      continue;
    }
    failure = error.message;
    break;
  }

  if (!job_id) {
    log.error("Upload failed for {}: {}", file_name, failure);
    if (failure.find("401") != std::string::npos ||
        failure.find("Unauthorized") != std::string::npos ||
        failure.find("Not authenticated") != std::string::npos) {
      log.error("Authentication expired — notifying frontend");
      emit_event(host, "auth-expired", failure);
    } else if (credit_message) {
      emit_event(host, "credits-exhausted",
                 json_text({{"fileName", file_name},
                            {"message", *credit_message},
                            {"workflowId", workflow_id}}));
      record_activity(
          host, workflow_id,
          entry(file_name, false,
                fmt::format("Out of credits — will retry on next scan ({})", *credit_message),
                size_in));
    } else if (retries_exhausted) {
      log.warn("Rate-limit retries exhausted for {} — leaving in input folder for next scan",
               file_name);
      emit_event(host, "file-throttle-exhausted", file_payload(file_name, workflow_id));
      record_activity(host, workflow_id,
                      entry(file_name, false, "Throttled — will retry on next scan", size_in));
    } else {
      co_await fail_file(context, path, file_name, relative_subdir, failure, identity);
      record_activity(host, workflow_id,
                      entry(file_name, false, "Upload failed: " + failure, size_in));
      emit_event(host, "file-error", file_name + ": " + failure);
    }
    emit_processing_finished(host, workflow_id, file_name);
    co_return;
  }

  emit_event(host, "auth-ok", "");
  log.info("Uploaded {} (job: {})", file_name, *job_id);

  // Poll for the result; rate-limited polls do not count.
  unsigned polls = 0;
  std::uint64_t extra_wait = 0;
  JobResult result;
  for (;;) {
    co_await util::sleep_for(util::timing().job_poll_interval + server_seconds(extra_wait));
    extra_wait = 0;
    ++polls;
    auto answer =
        co_await api_client::get_job_result(connection.server_url, connection.api_base,
                                            connection.token, connection.client_id, *job_id);
    if (!answer && answer.error().kind == ApiError::Kind::Unauthorized) {
      auto token = co_await host.refresh_token(connection.server_url, connection.api_base);
      if (token) {
        connection.token = *token;
        answer =
            co_await api_client::get_job_result(connection.server_url, connection.api_base,
                                                connection.token, connection.client_id, *job_id);
      } else {
        answer = std::unexpected(
            ApiError::other("Unauthorized (refresh failed: " + token.error() + ")"));
      }
    }
    if (!answer) {
      const ApiError& error = answer.error();
      if (error.kind == ApiError::Kind::RateLimited) {
        log.warn("Rate limited polling job {} ({}), sleeping extra {}s", *job_id, file_name,
                 error.retry_after_secs);
        extra_wait = error.retry_after_secs;
        if (polls > 0) --polls;
        continue;
      }
      auto text = error.display();
      log.error("Job check error: {}", text);
      if (polls >= kMaxPolls) {
        co_await fail_file(context, path, file_name, relative_subdir, text, identity);
        emit_processing_finished(host, workflow_id, file_name);
        co_return;
      }
      continue;
    }
    if (answer->kind == JobResult::Kind::Pending) {
      if (polls >= kMaxPolls) {
        co_await fail_file(context, path, file_name, relative_subdir, kTimeoutText, identity);
        record_activity(host, workflow_id, entry(file_name, false, kTimeoutText, size_in));
        emit_processing_finished(host, workflow_id, file_name);
        co_return;
      }
      continue;
    }
    if (answer->kind == JobResult::Kind::Failed) {
      const std::string& message = answer->message;
      log.error("Processing failed for {}: {}", file_name, message);
      co_await fail_file(context, path, file_name, relative_subdir, message, identity);
      record_activity(host, workflow_id, entry(file_name, false, message, size_in));
      emit_event(host, "file-error", file_name + ": " + message);
      emit_processing_finished(host, workflow_id, file_name);
      co_return;
    }
    result = std::move(*answer);
    break;
  }

  // The result goes into the output folder's mirror under the last component of the server's
  // name, so no name can place it anywhere else; a name without one keeps the input's name.
  auto folder = subdir_join(context.folder_out, relative_subdir);
  auto result_name = file_name_text(fs::path(result.file_name));
  if (result_name.empty()) result_name = file_name;

  std::expected<std::string, std::string> written = std::unexpected("background task failed");
  try {
    written = co_await util::run_blocking(host.runtime(), [&] {
      return write_result_and_remove_input(context, path, relative_subdir, identity, folder,
                                           result_name, result.bytes);
    });
  } catch (...) {
    written = std::unexpected("background task failed");
  }
  if (!written) {
    log.error("Failed to write output: {}", written.error());
    co_await fail_file(context, path, file_name, relative_subdir,
                       "Write failed: " + written.error(), identity);
    emit_processing_finished(host, workflow_id, file_name);
    co_return;
  }

  result_name = *written;
  std::uint64_t size_out = result.bytes.size();
  record_activity(
      host, workflow_id,
      entry(file_name, true,
            fmt::format("{} ({} → {})", result_name, size_text(size_in), size_text(size_out)),
            size_in, size_out));
  emit_event(host, "file-processed", file_name);
  log.info("Completed: {} → {}", file_name, result_name);
  emit_processing_finished(host, workflow_id, file_name);
}

}  // namespace watcher
