#pragma once
// The file-system change notifier: reports what changes in a watched folder, recursively when
// asked, to a sink of the caller's. One backend per OS (linux/inotify_notifier.cpp).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// A rename into a watched folder is reported as Modify of the new path, so a download that is
// renamed into place once complete is seen like a finished write; so is a change of a file's
// attributes (touch, chmod, a copy tool setting the times at the end).
enum class ChangeKind { Create, Modify, Remove, Other };

struct ChangeEvent {
  ChangeKind kind = ChangeKind::Other;
  std::vector<std::filesystem::path> paths;  // the watched folder as given, joined with the names
};

// Something went wrong inside the notifier (a watched folder removed or moved away, an overflowed
// queue, a watch table too full for the whole tree); changes may have been missed, so the next
// scan has to catch up.
struct NotifierError {
  std::string message;
};

using ChangeResult = std::variant<ChangeEvent, NotifierError>;

// Called on the notifier's own thread, one result at a time, never after the notifier is gone.
using ChangeSink = std::function<void(ChangeResult)>;

class ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;  // stops the notifier; the sink is not called afterwards

  // Watches a folder: its direct entries, or with `recursive` its whole tree, subfolders that
  // appear later included. Fails when the folder cannot be watched (it does not exist, say).
  // Watching a folder again replaces what is left of its earlier watch.
  virtual std::expected<void, std::string> watch(const std::filesystem::path& folder,
                                                 bool recursive) = 0;

  // Whether the folder given to watch() is still watched as the folder now at its path: false
  // once its watch has ended (the folder removed, moved away or its file system unmounted), or
  // when another folder has taken its place.
  virtual bool watching(const std::filesystem::path& folder) = 0;
};

// The notifier of this platform, delivering every result to `sink`.
std::expected<std::unique_ptr<ChangeNotifier>, std::string> make_change_notifier(ChangeSink sink);

}  // namespace platform
