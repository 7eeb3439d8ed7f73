#include "watcher/process_file.hpp"

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <optional>

#include "platform/file_identity.hpp"
#include "platform/file_moves.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/runtime.hpp"
#include "util/shown_text.hpp"
#include "watcher/activity_entries.hpp"
#include "watcher/engine_events.hpp"
#include "watcher/error_folder.hpp"
#include "watcher/job_polling.hpp"
#include "watcher/path_text.hpp"
#include "watcher/result_files.hpp"
#include "watcher/size_text.hpp"
#include "watcher/subfolders.hpp"
#include "watcher/upload_attempts.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

// What the stages of one run share.
struct Run {
  const WatchContext& context;
  EnginePort& port;
  fs::path path;
  // Names as text tell the page, the log and the server of the file; its own bytes name it on
  // disk, where two names that differ only in bytes that are not UTF-8 are two files.
  std::string relative_subdir;  // as text
  std::string mirror_subdir;    // as bytes: what the output, originals and error folders mirror
  std::string file_name;        // as text
  std::string disk_name;        // as bytes: its kept copy and its failed file keep it
  std::optional<platform::FileIdentity> identity;
  std::uint64_t size_in = 0;
  api_client::Session session;
};

model::ActivityEntry entry(const std::string& file_name, bool success, std::string message,
                           std::uint64_t size_in,
                           std::optional<std::uint64_t> size_out = std::nullopt) {
  return {util::utc_now(), file_name, success, std::move(message), size_in, size_out};
}

void record(Run& run, std::string message) {
  record_activity(run.port, run.context.workflow_id,
                  entry(run.file_name, false, std::move(message), run.size_in));
}

std::function<bool()> stop_flag(const WatchContext& context) {
  return [port = context.port] { return port->runtime().stopping(); };
}

// Moves a failed file on the blocking pool: across file systems the move copies it. A file that
// cannot be moved is remembered, so that the scans do not upload and charge it again and again,
// but try its move again.
asio::awaitable<void> fail_file(Run& run, const std::string& message) {
  ErrorFolderMove move{run.context.folder_error, run.disk_name, run.mirror_subdir, message,
                       util::utc_now()};
  co_await util::run_blocking(run.port.runtime(), [&] {
    auto moved = move_to_error(run.path, move, run.identity, stop_flag(run.context),
                               kept_folders(run.context));
    if (moved == ErrorMove::Failed && run.identity) {
      run.context.processed->remember(run.path, *run.identity, std::move(move));
    }
  });
}

Run start(const WatchContext& context, fs::path path, std::string relative_subdir) {
  Run run{context, *context.port, std::move(path), std::move(relative_subdir), {}, {}, {}, {}, 0,
          {}};
  run.mirror_subdir = mirror_subdir(run.path, run.relative_subdir);
  run.disk_name = file_name_bytes(run.path);
  run.file_name = lossy_utf8(run.disk_name);
  // Taken before the upload, so that a file changed while it is processed is not taken for the
  // one whose result was written.
  run.identity = platform::file_identity(run.path);
  run.size_in = run.identity ? run.identity->size : 0;
  emit_event(run.port, "processing-started", file_payload(run.file_name, context.workflow_id));
  return run;
}

// Creates the originals folder and copies the file there; failures are logged and the run goes on.
void keep_original(const Run& run, const fs::path& folder) {
  auto& log = util::watcher_log();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log.error("Failed to create originals subdir {}: {}", debug_path(folder),
              util::os_error_text(ec));
  }
  ec =
      platform::copy_file_in_pieces(run.path, folder / run.disk_name, true, stop_flag(run.context));
  if (ec && ec != std::errc::operation_canceled) {
    log.error("Failed to copy original {}: {}", run.file_name, util::os_error_text(ec));
  }
}

asio::awaitable<void> keep_originals(Run& run) {
  if (!run.context.keep_originals) co_return;
  auto folder = subdir_join(run.context.folder_originals, run.mirror_subdir);
  co_await util::run_blocking(run.port.runtime(), [&] { keep_original(run, folder); });
}

// Where the upload left the file when no job came of it.
asio::awaitable<void> upload_failed(Run& run, const UploadOutcome& outcome) {
  auto& port = run.port;
  const std::string& workflow_id = run.context.workflow_id;
  const std::string& failure = outcome.failure;
  util::watcher_log().error("Upload failed for {}: {}", run.file_name, failure);
  if (is_authentication_failure(failure)) {
    util::watcher_log().error("Authentication expired — notifying frontend");
    emit_event(port, "auth-expired", util::shown_text(failure));
  } else if (outcome.credit_message) {
    emit_event(
        port, "credits-exhausted",
        util::json::compact(nlohmann::json{{"fileName", run.file_name},
                                           {"message", util::shown_text(*outcome.credit_message)},
                                           {"workflowId", workflow_id}}));
    record(run,
           fmt::format("Out of credits — will retry on next scan ({})", *outcome.credit_message));
  } else if (outcome.retries_exhausted) {
    util::watcher_log().warn(
        "Rate-limit retries exhausted for {} — leaving in input folder for next scan",
        run.file_name);
    emit_event(port, "file-throttle-exhausted", file_payload(run.file_name, workflow_id));
    record(run, "Throttled — will retry on next scan");
  } else {
    co_await fail_file(run, failure);
    record(run, "Upload failed: " + failure);
    emit_event(port, "file-error", run.file_name + ": " + util::shown_text(failure));
  }
}

// Answers the job's id; a run that ends here has been dealt with.
asio::awaitable<std::optional<std::string>> upload(Run& run) {
  auto& log = util::watcher_log();
  std::optional<std::string> tags;
  if (!run.relative_subdir.empty()) {
    tags = "{\"relativePath\":" + util::json::compact(nlohmann::json(run.relative_subdir)) + "}";
  }
  auto current = run.port.session();
  if (!current) {
    // Left in the input folder: the next scan tries again.
    log.error("Cannot upload {}: {}", run.file_name, current.error());
    co_return std::nullopt;
  }
  run.session = std::move(*current);

  auto outcome = co_await upload_attempts(run.context, run.session, run.path, run.file_name, tags);
  if (!outcome.job_id) {
    co_await upload_failed(run, outcome);
    co_return std::nullopt;
  }
  emit_event(run.port, "auth-ok", "");
  log.info("Uploaded {} (job: {})", run.file_name, *outcome.job_id);
  co_return outcome.job_id;
}

// Answers how the polls ended when the job's result came; a run that ends otherwise has been
// dealt with.
asio::awaitable<std::optional<PollEnd>> poll(Run& run, const std::string& job_id) {
  auto end = co_await poll_job(run.port, run.session, job_id, run.file_name,
                               subdir_join(run.context.folder_out, run.mirror_subdir));
  switch (end.kind) {
    case PollEnd::Kind::Result:
      co_return std::move(end);
    case PollEnd::Kind::CheckError:
      co_await fail_file(run, end.message);
      break;
    case PollEnd::Kind::TimedOut:
      co_await fail_file(run, end.message);
      record(run, end.message);
      break;
    case PollEnd::Kind::Failed:
      co_await fail_file(run, end.message);
      record(run, end.message);
      emit_event(run.port, "file-error", run.file_name + ": " + util::shown_text(end.message));
      break;
  }
  co_return std::nullopt;
}

// Answers the name the result was written under; a run that ends here has been dealt with.
asio::awaitable<std::optional<std::string>> write(Run& run, const PollEnd& end) {
  auto folder = subdir_join(run.context.folder_out, run.mirror_subdir);
  // Without a name of the server's the result keeps the input's own bytes, so that two inputs
  // whose names differ only where they are not UTF-8 keep two results.
  auto name = result_name(end.result.file_name, run.disk_name);
  std::expected<std::string, std::string> written = std::unexpected("background task failed");
  try {
    written = co_await util::run_blocking(run.port.runtime(), [&] {
      return write_result_and_remove_input(run.context, run.path, run.relative_subdir, run.identity,
                                           folder, name, *end.partial);
    });
  } catch (...) {
    written = std::unexpected("background task failed");
  }
  if (written) co_return *written;
  util::watcher_log().error("Failed to write output: {}", written.error());
  co_await fail_file(run, "Write failed: " + written.error());
  co_return std::nullopt;
}

void record_success(Run& run, const std::string& written_name, std::uint64_t size_out) {
  record_activity(
      run.port, run.context.workflow_id,
      entry(run.file_name, true,
            fmt::format("{} ({} → {})", written_name, size_text(run.size_in), size_text(size_out)),
            run.size_in, size_out));
  emit_event(run.port, "file-processed", run.file_name);
  util::watcher_log().info("Completed: {} → {}", run.file_name, written_name);
}

}  // namespace

asio::awaitable<void> process_file(WatchContext context, fs::path path,
                                   std::string relative_subdir) {
  Run run = start(context, std::move(path), std::move(relative_subdir));
  co_await keep_originals(run);
  auto job_id = co_await upload(run);
  if (job_id) {
    auto end = co_await poll(run, *job_id);
    if (end) {
      auto written = co_await write(run, *end);
      if (written) record_success(run, lossy_utf8(*written), end->partial->size());
    }
  }
  emit_processing_finished(run.port, context.workflow_id, run.file_name);
}

}  // namespace watcher
