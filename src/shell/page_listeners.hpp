#pragma once
// Which events the page listens to, and the events it has not heard yet. The backend sends its
// events on its own schedule; an event whose name has no page listener yet is held and handed
// over when the first listener for that name subscribes. Used on one thread only.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace shell {

class PageListeners {
 public:
  // Events held per name beyond this drop their oldest: a name the page never listens to must not
  // grow without end.
  static constexpr std::size_t kHeldPerName = 256;

  // True when the page listens to `name`; otherwise the payload is held and false answered.
  bool deliver_or_hold(const std::string& name, const nlohmann::ordered_json& payload);

  // A page listener for `name` subscribed; answers the payloads held for it, oldest first.
  std::vector<nlohmann::ordered_json> subscribed(const std::string& name);
  void unsubscribed(const std::string& name);

  // A new document: it has no listeners yet.
  void page_reloaded() { listeners_.clear(); }

 private:
  std::map<std::string, std::size_t> listeners_;
  std::map<std::string, std::vector<nlohmann::ordered_json>> held_;
};

}  // namespace shell
