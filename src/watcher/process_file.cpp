#include "watcher/process_file.hpp"

#include "app/logging.hpp"
#include "util/text_forms.hpp"
#include "watcher/engine_events.hpp"
#include "watcher/folder_conventions.hpp"
#include "watcher/path_text.hpp"

namespace fs = std::filesystem;

namespace watcher {

asio::awaitable<void> process_file(ProcessContext context, fs::path path,
                                   std::string relative_subdir) {
  auto& app = *context.app;
  auto file_name = file_name_text(path);
  emit_event(app, "processing-started", file_payload(file_name, context.workflow_id));

  if (context.keep_originals) {
    auto folder = subdir_join(context.folder_originals, relative_subdir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      app::watcher_log().error("Failed to create originals subdir {}: {}", debug_path(folder),
                               util::os_error_text(ec));
    }
    fs::copy_file(path, folder / file_name, fs::copy_options::overwrite_existing, ec);
    if (ec)
      app::watcher_log().error("Failed to copy original {}: {}", file_name,
                               util::os_error_text(ec));
  }

  // Uploading and awaiting the result come with the server client.
  emit_processing_finished(app, context.workflow_id, file_name);
  co_return;
}

}  // namespace watcher
