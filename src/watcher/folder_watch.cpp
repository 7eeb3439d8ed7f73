/*
 * Starts and stops the watching of one workflow's input folder. start_watching checks the folder
 * layout, reuses or makes the in-flight and processed sets, and creates a change notifier that
 * feeds a channel. It then starts three runtime threads, each with its own copy of the
 * WatchContext: the delayed initial scan, the loop draining the channel, and the periodic scan.
 * The FolderWatch stored on the workflow holds the notifier, channel, wake and stop flag, and its
 * destructor ends both loops.
 */
#include "watcher/folder_watch.hpp"

#include <atomic>

#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/timing.hpp"
#include "watcher/folder_layout.hpp"
#include "watcher/folder_scan.hpp"
#include "watcher/last_steps.hpp"
#include "watcher/left_overs.hpp"
#include "watcher/path_text.hpp"
#include "watcher/watch_again.hpp"
#include "watcher/watch_context.hpp"
#include "watcher/workflow_watch.hpp"

namespace fs = std::filesystem;

namespace watcher {
namespace {

void initial_scan(WatchContext context) {
  auto& runtime = context.port->runtime();
  // wait_unless_stopping answers true when a quit came during the delay, and then nothing is
  // cleaned or scanned.
  if (runtime.wait_unless_stopping(util::timing().initial_scan_delay)) return;
  // What a killed earlier run left half-written; the input folder's are met by its scans.
  auto stopping = [&runtime] { return runtime.stopping(); };
  // An empty folder setting is skipped inside remove_left_overs, so an unset originals or error
  // folder costs nothing here.
  for (const auto* folder :
       {&context.folder_out, &context.folder_originals, &context.folder_error}) {
    remove_left_overs(fs::path(*folder), stopping);
  }
  scan_directory(context, context.folder_in, "initial");
}

void event_loop(WatchContext context, std::shared_ptr<ChangeChannel> channel) {
  auto& runtime = context.port->runtime();
  // The loop ends when receive() yields an empty result.
  while (auto item = channel->receive()) {
    if (runtime.stopping()) return;  // quitting: what is left in the channel is not claimed
    if (auto* error = std::get_if<platform::NotifierError>(&*item)) {
      util::watcher_log().error("Watch error: {}", error->message);
      continue;
    }
    auto& event = std::get<platform::ChangeEvent>(*item);
    // Only Create and Modify events lead to processing; every other kind is dropped.
    if (event.kind != platform::ChangeKind::Create && event.kind != platform::ChangeKind::Modify) {
      continue;
    }
    // A created file is treated like one a scan listed, and a modified one as Changed.
    const auto seen = event.kind == platform::ChangeKind::Create ? Seen::Listed : Seen::Changed;
    // try_process_path blocks for its stability wait, so one slow file holds back every
    // notification queued behind it.
    for (const auto& path : event.paths) try_process_path(context, path, seen);
  }
}

void periodic_scan(WatchContext context, std::shared_ptr<std::atomic<bool>> stop,
                   std::shared_ptr<ScanWake> wake, WatchAgain watch_again) {
  for (;;) {
    if (stop->load(std::memory_order_relaxed)) return;
    {
      std::unique_lock lock(wake->mutex);
      // Sleeps one interval, or until the destructor sets woken; the predicate also absorbs
      // spurious wakeups. woken is never reset, so once it is set every later wait returns at
      // once.
      wake->cv.wait_for(lock, util::timing().periodic_scan_interval, [&] { return wake->woken; });
    }
    // Checked again after the wait, because a stop or a quit is what ends the wait early.
    if (stop->load(std::memory_order_relaxed) || context.port->runtime().stopping()) return;
    // When before_scan answers false, this round is skipped and the loop waits for the next
    // interval.
    if (!watch_again.before_scan()) continue;
    // Remembered files' last steps are retried on this thread before the scan starts.
    finish_last_steps(context);
    scan_directory(context, context.folder_in, "periodic");
  }
}

}  // namespace

FolderWatch::FolderWatch(std::shared_ptr<platform::ChangeNotifier> notifier,
                         std::shared_ptr<ChangeChannel> channel, std::shared_ptr<ScanWake> wake,
                         std::shared_ptr<std::atomic<bool>> stop)
    : notifier_(std::move(notifier)),
      channel_(std::move(channel)),
      wake_(std::move(wake)),
      stop_(std::move(stop)) {}

FolderWatch::~FolderWatch() {
  // Its thread is gone after this, unless the periodic scan is watching the folder again with
  // it: then it goes when that ends, and the closed channel takes nothing more from it.
  notifier_.reset();
  // Closing the channel ends the event loop once it has drained what is already queued.
  channel_->close();
  stop_->store(true, std::memory_order_relaxed);
  {
    std::lock_guard lock(wake_->mutex);
    // woken is set under the mutex so that the periodic scan cannot miss it between checking the
    // predicate and starting to wait.
    wake_->woken = true;
  }
  wake_->cv.notify_all();
}

void start_watching(model::Workflow& workflow, EnginePortPtr port,
                    std::span<const model::WorkflowConfig> others) {
  const auto& config = workflow.config;
  // On a layout fault nothing starts: no notifier, no threads, and status.active is left as it
  // was.
  if (auto fault = folder_layout_fault(config, others)) {
    util::watcher_log().error("Failed to watch {}: {}", config.folder_in, *fault);
    return;
  }
  // The claims of runs from an earlier start still hold; only a poisoned set is begun anew.
  auto in_flight = workflow.watch ? workflow.watch->in_flight : nullptr;
  if (!in_flight || in_flight->is_poisoned()) in_flight = std::make_shared<InFlightSet>();
  // An existing processed memory is always carried over, so remembered last steps survive a stop
  // and a restart.
  auto processed = workflow.watch ? workflow.watch->processed : nullptr;
  if (!processed) processed = std::make_shared<ProcessedFiles>();
  WatchContext context{
      .port = std::move(port),
      .workflow_id = config.id,
      .workflow_name = config.name,
      .channel_name = config.channel_name,
      .folder_in = config.folder_in,
      .folder_out = config.folder_out,
      .folder_originals = config.folder_originals,
      .folder_error = config.folder_error,
      .in_flight = in_flight,
      .keep_originals = config.keep_originals,
      .recursive = config.recursive,
      .processed = processed,
      .passed_folders = std::make_shared<PassedFolders>(),
  };

  auto channel = std::make_shared<ChangeChannel>();
  // The callback only forwards each result into the channel; the event loop thread does the work.
  auto notifier = platform::make_change_notifier(
      [channel](platform::ChangeResult result) { channel->send(std::move(result)); });
  if (!notifier) {
    util::watcher_log().error("Failed to create watcher for {}: {}", config.folder_in,
                              notifier.error());
    return;
  }
  // On failure the notifier made just above is dropped here, before any thread has started.
  if (auto watched = (*notifier)->watch(config.folder_in, config.recursive); !watched) {
    util::watcher_log().error("Failed to watch {}: {}", config.folder_in, watched.error());
    return;
  }
  util::watcher_log().info("Started watching: {} for workflow {} (recursive={})", config.folder_in,
                           config.name, config.recursive);
  workflow.status.active = true;

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto wake = std::make_shared<ScanWake>();
  // Made shared because both the FolderWatch and the periodic scan's WatchAgain hold the notifier.
  std::shared_ptr<platform::ChangeNotifier> shared_notifier = std::move(*notifier);
  WatchAgain watch_again(shared_notifier, config.folder_in, config.recursive);
  // The runtime joins these threads when the program quits.
  auto& runtime = context.port->runtime();
  // Each lambda copies context, and the shared pointers inside it keep in_flight and processed
  // alive for all three threads.
  runtime.start_thread([context] { initial_scan(context); });
  runtime.start_thread([context, channel] { event_loop(context, channel); });
  runtime.start_thread(
      [context, stop, wake, watch_again] { periodic_scan(context, stop, wake, watch_again); });

  // The WorkflowWatch is made once and kept across stops; assigning running releases any earlier
  // FolderWatch.
  if (!workflow.watch) workflow.watch = std::make_shared<WorkflowWatch>();
  auto& watch = *workflow.watch;
  watch.running =
      std::make_shared<FolderWatch>(std::move(shared_notifier), channel, wake, std::move(stop));
  watch.in_flight = std::move(in_flight);
  watch.processed = std::move(processed);
}

void stop_watching(model::Workflow& workflow) {
  // What watching remembers of the files is kept for the next start.
  if (auto running = workflow.watch ? std::exchange(workflow.watch->running, nullptr) : nullptr) {
    running->stop_flag()->store(true, std::memory_order_relaxed);
  }
  workflow.status.active = false;
  util::watcher_log().info("Stopped watching workflow: {}", workflow.config.name);
}

bool is_watching(const model::Workflow& workflow) {
  return workflow.watch && workflow.watch->running;
}

}  // namespace watcher
