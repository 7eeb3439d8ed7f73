#pragma once
// Keeps a workflow's input folder watched when it goes away and comes back: before each periodic
// scan, a folder whose watch has ended is watched anew once it is there again.

#include <memory>
#include <string>

#include "platform/change_notifier.hpp"

namespace watcher {

class WatchAgain {
 public:
  WatchAgain(std::weak_ptr<platform::ChangeNotifier> notifier, std::string folder, bool recursive);

  // Watches the folder again when its watch has ended and it is there. Answers whether the scan
  // is to go on: not while the folder stays missing, which the first scan without it reported.
  bool before_scan();

 private:
  std::weak_ptr<platform::ChangeNotifier> notifier_;
  std::string folder_;
  bool recursive_;
  bool missing_ = false;       // at the scan before
  bool failure_told_ = false;  // that it cannot be watched again
};

}  // namespace watcher
