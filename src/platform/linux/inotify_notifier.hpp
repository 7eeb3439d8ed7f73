#pragma once
// The inotify backend of the change notifier.

#include "platform/change_notifier.hpp"

namespace platform {

std::expected<std::unique_ptr<ChangeNotifier>, std::string> make_inotify_notifier(ChangeSink sink);

}  // namespace platform
