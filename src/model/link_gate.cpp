/*
 * pass hands links on or queues them under the mutex; open sets the flag once and flushes the
 * queue through the handler.
 */
#include "model/link_gate.hpp"

#include <iterator>
#include <utility>

namespace model {

void LinkGate::pass(std::vector<std::string> links, const Handler& handle) {
  if (links.empty()) return;
  std::lock_guard lock(mutex_);
  if (open_) {
    handle(std::move(links));
    return;
  }
  held_.insert(held_.end(), std::make_move_iterator(links.begin()),
               std::make_move_iterator(links.end()));
}

void LinkGate::open(const Handler& handle) {
  std::lock_guard lock(mutex_);
  if (open_) return;
  open_ = true;
  if (!held_.empty()) handle(std::exchange(held_, {}));
}

}  // namespace model
