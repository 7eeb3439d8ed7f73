#include "app/workflows_file.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include "model/workflow_json.hpp"
#include "platform/folders.hpp"
#include "util/file_io.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/os_error_text.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;

namespace app {

namespace {

// Why the file read at start could not be used, while it still waits to be kept.
std::mutex unreadable_mutex;
std::optional<std::string> unreadable_reason;

void remember_unreadable(std::optional<std::string> reason) {
  std::lock_guard lock(unreadable_mutex);
  unreadable_reason = std::move(reason);
}

std::expected<std::vector<model::WorkflowConfig>, std::string> read_configs(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!util::is_valid_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return util::json::read_text<std::vector<model::WorkflowConfig>>(*text);
}

// Moves an unreadable file out of the way of the first write; answers why it could not be kept.
std::expected<void, std::string> keep_unreadable(const fs::path& path) {
  std::lock_guard lock(unreadable_mutex);
  if (!unreadable_reason) return {};
  fs::path kept = path;
  kept += ".unreadable";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    unreadable_reason.reset();  // gone meanwhile: nothing left to keep
    return {};
  }
  fs::remove_all(kept, ec);
  if (std::rename(path.c_str(), kept.c_str()) != 0) {
    auto text = util::os_error_text(errno);
    util::app_log().error("Failed to keep unreadable workflows file {}: {}", path.string(), text);
    return std::unexpected(text);
  }
  util::app_log().error("Kept unreadable workflows file as {} ({})", kept.string(),
                        *unreadable_reason);
  unreadable_reason.reset();
  return {};
}

}  // namespace

fs::path workflows_file_path() {
  auto folder = platform::app_data_folder();
  return folder ? *folder / "workflows.json" : fs::path();
}

std::vector<model::Workflow> load_workflows() {
  std::vector<model::Workflow> out;
  fs::path path = workflows_file_path();
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) {
    remember_unreadable(std::nullopt);
    return out;
  }
  auto configs = read_configs(path);
  if (!configs) {
    remember_unreadable(configs.error());
    return out;
  }
  remember_unreadable(std::nullopt);
  out.reserve(configs->size());
  for (auto& c : *configs) out.emplace_back(std::move(c));
  return out;
}

std::string workflows_file_text(const std::vector<model::Workflow>& workflows) {
  return util::json::indented(model::config_list_json(workflows));
}

std::expected<void, std::string> persist_workflows(const std::vector<model::Workflow>& workflows) {
  std::string text = workflows_file_text(workflows);
  fs::path path = workflows_file_path();
  if (path.empty()) return {};
  (void)util::create_private_folders(path.parent_path());  // a failure shows in the write
  // Never replace what could not be kept.
  if (auto kept = keep_unreadable(path); !kept) return kept;
  return util::replace_file(path, text, util::FileAccess::owner_only);
}

}  // namespace app
