#pragma once
// Watching a workflow's input folder: the change notifier, the initial scan, the loop over the
// notifications and the periodic scan, each on a thread of its own.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

#include "model/workflow.hpp"
#include "platform/change_notifier.hpp"
#include "watcher/engine_port.hpp"
#include "watcher/event_channel.hpp"

namespace watcher {

using ChangeChannel = EventChannel<platform::ChangeResult>;

// Wakes the periodic scan thread early once its watch is gone.
struct ScanWake {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
};

// The running watcher of one workflow. Dropping it stops the notifier, closes the channel behind
// the notifications already in it and ends the periodic scan, so a workflow removed from the list
// without stop_watching is not scanned on.
class FolderWatch {
 public:
  FolderWatch(std::shared_ptr<platform::ChangeNotifier> notifier,
              std::shared_ptr<ChangeChannel> channel, std::shared_ptr<ScanWake> wake,
              std::shared_ptr<std::atomic<bool>> stop);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Set when the watching stops; its periodic scan ends on it.
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

 private:
  std::shared_ptr<platform::ChangeNotifier> notifier_;  // shared with the periodic scan
  std::shared_ptr<ChangeChannel> channel_;
  std::shared_ptr<ScanWake> wake_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Starts watching the workflow's input folder and sets its running active flag. The caller holds
// the workflows lock (or owns the workflow alone); failures are logged and change nothing. A
// workflow whose folders feed it, by themselves or through `others` (every other workflow), is
// not watched. The threads belong to the app's runtime, which joins them when the program quits;
// once it stops, they claim nothing more.
void start_watching(model::Workflow& workflow, EnginePortPtr port,
                    std::span<const model::WorkflowConfig> others = {});

// Sets the stop flag, drops the watcher and clears the running active flag. Running tasks and
// the notifications already received still run to their end.
void stop_watching(model::Workflow& workflow);

// Whether the workflow's input folder has a running watcher.
bool is_watching(const model::Workflow& workflow);

}  // namespace watcher
