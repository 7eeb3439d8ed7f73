#include "app/workflow_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/workflows_file.hpp"
#include "util/os_error_text.hpp"
#include "watcher/folder_layout.hpp"
#include "watcher/folder_watch.hpp"

namespace app {

namespace fs = std::filesystem;
using model::Workflow;

namespace {

// Creates a folder and its missing parents (0777 less the umask); an existing one is fine.
std::expected<void, std::string> make_folder(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return {};
}

std::vector<model::WorkflowConfig> configs_of(const std::vector<Workflow>& list,
                                              const Workflow* except = nullptr) {
  std::vector<model::WorkflowConfig> out;
  for (const auto& w : list) {
    if (&w != except) out.push_back(w.config);
  }
  return out;
}

Workflow* find(std::vector<Workflow>& list, const std::string& id) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const Workflow& w) { return w.config.id == id; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

std::expected<std::vector<model::WorkflowConfig>, std::string> get_workflows(
    model::AppState& state) {
  auto list = state.workflows.lock();
  if (!list) return std::unexpected(list.error().message());
  return configs_of(**list);
}

std::expected<model::WorkflowConfig, std::string> create_workflow(
    model::AppState& state, const watcher::EnginePortPtr& port, model::WorkflowConfig config) {
  std::vector<model::WorkflowConfig> others;
  {
    auto list = state.workflows.lock();
    if (!list) return std::unexpected(list.error().message());
    others = configs_of(**list);
  }
  // Before anything is made: a layout that feeds itself is mended by the user, not created.
  if (auto fault = watcher::folder_layout_fault(config, others)) return std::unexpected(*fault);
  for (const auto* folder : {&config.folder_in, &config.folder_out, &config.folder_error}) {
    if (auto made = make_folder(*folder); !made) return std::unexpected(made.error());
  }
  if (config.keep_originals) {
    if (auto made = make_folder(config.folder_originals); !made) {
      return std::unexpected(made.error());
    }
  }
  Workflow created(config);
  watcher::start_watching(created, port, others);
  auto list = state.workflows.lock();
  if (!list) {
    // Release the watcher it was given, stop flag included.
    watcher::stop_watching(created);
    return std::unexpected(list.error().message());
  }
  (*list)->push_back(std::move(created));
  if (auto written = persist_workflows(**list); !written) {
    // Not kept, it would be gone at the next start: the command fails and changes nothing.
    watcher::stop_watching((*list)->back());
    (*list)->pop_back();
    return std::unexpected(written.error());
  }
  return config;
}

std::expected<void, std::string> delete_workflow(model::AppState& state, const std::string& id) {
  auto list = state.workflows.lock();
  if (!list) return std::unexpected(list.error().message());
  // Taken out first and put back where they stood when the file cannot be written, so a failed
  // delete leaves the list, and the watcher, as they were.
  std::vector<Workflow> kept, removed;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    auto& w = (**list)[i];
    if (w.config.id == id) {
      positions.push_back(i);
      removed.push_back(std::move(w));
    } else {
      kept.push_back(std::move(w));
    }
  }
  **list = std::move(kept);
  if (auto written = persist_workflows(**list); !written) {
    for (std::size_t k = 0; k < removed.size(); ++k) {
      (*list)->insert((*list)->begin() + static_cast<std::ptrdiff_t>(positions[k]),
                      std::move(removed[k]));
    }
    return std::unexpected(written.error());
  }
  if (!removed.empty()) watcher::stop_watching(removed.front());
  return {};
}

std::expected<model::WorkflowStatus, std::string> toggle_workflow(
    model::AppState& state, const watcher::EnginePortPtr& port, const std::string& id) {
  auto list = state.workflows.lock();
  if (!list) return std::unexpected(list.error().message());
  auto* w = find(**list, id);
  if (!w) return std::unexpected(std::string("Workflow not found"));
  const bool now_active = !w->status.active;
  // Stored first: a change the file does not keep is not made, and the watcher stays as it was.
  const bool stored_before = w->config.active;
  w->config.active = now_active;
  if (auto written = persist_workflows(**list); !written) {
    w->config.active = stored_before;
    return std::unexpected(written.error());
  }
  if (now_active) {
    watcher::start_watching(*w, port, configs_of(**list, w));
  } else {
    watcher::stop_watching(*w);
  }
  w->status.active = now_active;
  return w->status;
}

std::expected<std::optional<model::WorkflowStatus>, std::string> get_workflow_status(
    model::AppState& state, const std::string& id) {
  auto list = state.workflows.lock();
  if (!list) return std::unexpected(list.error().message());
  if (auto* w = find(**list, id)) return w->status;
  return std::optional<model::WorkflowStatus>{};
}

std::expected<std::vector<model::ActivityEntry>, std::string> get_workflow_activity(
    model::AppState& state, const std::string& id) {
  auto list = state.workflows.lock();
  if (!list) return std::unexpected(list.error().message());
  if (auto* w = find(**list, id)) return w->activity;
  return std::vector<model::ActivityEntry>{};
}

}  // namespace app
