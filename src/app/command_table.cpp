#include "app/command_table.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "app/channels_command.hpp"
#include "app/config_commands.hpp"
#include "app/config_record.hpp"
#include "app/desktop_commands.hpp"
#include "app/drop_command.hpp"
#include "app/engine_port_adapter.hpp"
#include "app/login.hpp"
#include "app/update_commands.hpp"
#include "app/workflow_commands.hpp"
#include "model/workflow_json.hpp"
#include "util/json_record.hpp"

namespace app {

namespace {

using Json = nlohmann::ordered_json;
using Outcome = std::expected<Json, std::string>;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads the named argument of a call into its type; the error is the text the page receives.
template <class T>
std::expected<T, std::string> arg(const shell::CommandCall& call, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  if (!args) {
    return std::unexpected(invalid_args(
        key, call.name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.name, key)));
  }
  auto found = args->is_object() ? args->find(key) : args->end();
  if (!args->is_object() || found == args->end()) {
    return std::unexpected(invalid_args(
        key, call.name, fmt::format("command {} missing required key {}", call.name, key)));
  }
  auto json = util::json::Value::from_nlohmann(*found);
  if (!json) return std::unexpected(invalid_args(key, call.name, json.error().message));
  auto value = util::json::read<T>(*json);
  if (!value) return std::unexpected(invalid_args(key, call.name, value.error()));
  return value;
}

// Turns a command's result into the answer's JSON.
template <class T>
Outcome answer(std::expected<T, std::string> result, Json (*write)(const T&)) {
  if (!result) return std::unexpected(result.error());
  return write(*result);
}

Outcome answer(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

Json write_configs(const std::vector<model::WorkflowConfig>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(model::config_json(c));
  return out;
}
Json write_config(const model::WorkflowConfig& c) { return model::config_json(c); }
Json write_status(const model::WorkflowStatus& s) { return model::status_json(s); }
Json write_optional_status(const std::optional<model::WorkflowStatus>& s) {
  return s ? model::status_json(*s) : Json(nullptr);
}
Json write_activity(const std::vector<model::ActivityEntry>& a) {
  return model::activity_list_json(a);
}
Json write_json(const nlohmann::ordered_json& j) { return j; }
Json write_bool(const bool& b) { return b; }

// --- commands that answer at once ------------------------------------------------------------

using SyncFn = Outcome (*)(AppCore&, const AppShellPtr&, const shell::CommandCall&);

Outcome cmd_get_config(AppCore& core, const AppShellPtr&, const shell::CommandCall&) {
  return answer(get_config(core.state), write_json);
}

Outcome cmd_save_config(AppCore& core, const AppShellPtr&, const shell::CommandCall& call) {
  auto config = arg<model::AppConfig>(call, "config");
  if (!config) return std::unexpected(config.error());
  return answer(save_config(core.state, std::move(*config)));
}

Outcome cmd_is_connected(AppCore& core, const AppShellPtr&, const shell::CommandCall&) {
  return answer(is_connected(core.state), write_bool);
}

Outcome cmd_get_workflows(AppCore& core, const AppShellPtr&, const shell::CommandCall&) {
  return answer(get_workflows(core.state), write_configs);
}

Outcome cmd_create_workflow(AppCore& core, const AppShellPtr& shell,
                            const shell::CommandCall& call) {
  auto config = arg<model::WorkflowConfig>(call, "config");
  if (!config) return std::unexpected(config.error());
  return answer(create_workflow(core.state, make_engine_port(core, shell), std::move(*config)),
                write_config);
}

Outcome cmd_delete_workflow(AppCore& core, const AppShellPtr&, const shell::CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  return answer(delete_workflow(core.state, *id));
}

Outcome cmd_toggle_workflow(AppCore& core, const AppShellPtr& shell,
                            const shell::CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  return answer(toggle_workflow(core.state, make_engine_port(core, shell), *id), write_status);
}

Outcome cmd_get_workflow_status(AppCore& core, const AppShellPtr&, const shell::CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  return answer(get_workflow_status(core.state, *id), write_optional_status);
}

Outcome cmd_get_workflow_activity(AppCore& core, const AppShellPtr&,
                                  const shell::CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  return answer(get_workflow_activity(core.state, *id), write_activity);
}

Outcome cmd_get_default_base_path(AppCore&, const AppShellPtr&, const shell::CommandCall&) {
  return Json(get_default_base_path());
}

Outcome cmd_open_folder(AppCore&, const AppShellPtr&, const shell::CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  return answer(open_folder(*path));
}

Outcome cmd_open_url(AppCore&, const AppShellPtr&, const shell::CommandCall& call) {
  auto url = arg<std::string>(call, "url");
  if (!url) return std::unexpected(url.error());
  return answer(open_url(*url));
}

// --- commands that run as tasks --------------------------------------------------------------

using TaskFn = asio::awaitable<Outcome> (*)(AppCore&, AppShellPtr, shell::CommandCall);

Outcome from_json(std::expected<Json, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

asio::awaitable<Outcome> task_check_for_updates(AppCore& core, AppShellPtr shell,
                                                shell::CommandCall) {
  co_return from_json(co_await check_for_updates(core, *shell));
}

asio::awaitable<Outcome> task_install_update(AppCore& core, AppShellPtr shell, shell::CommandCall) {
  co_return from_json(co_await install_update(core, *shell));
}

asio::awaitable<Outcome> task_connect_to_server(AppCore& core, AppShellPtr,
                                                shell::CommandCall call) {
  auto server_url = arg<std::string>(call, "serverUrl");
  if (!server_url) co_return std::unexpected(server_url.error());
  auto username = arg<std::string>(call, "username");
  if (!username) co_return std::unexpected(username.error());
  auto password = arg<std::string>(call, "password");
  if (!password) co_return std::unexpected(password.error());
  co_return from_json(co_await connect_to_server(core, std::move(*server_url), std::move(*username),
                                                 std::move(*password)));
}

asio::awaitable<Outcome> task_fetch_channels(AppCore& core, AppShellPtr, shell::CommandCall) {
  co_return from_json(co_await fetch_channels(core));
}

asio::awaitable<Outcome> task_drop_files(AppCore& core, AppShellPtr, shell::CommandCall call) {
  auto id = arg<std::string>(call, "id");
  if (!id) co_return std::unexpected(id.error());
  auto paths = arg<std::vector<std::string>>(call, "paths");
  if (!paths) co_return std::unexpected(paths.error());
  auto copied = co_await drop_files(core, std::move(*id), std::move(*paths));
  if (!copied) co_return std::unexpected(copied.error());
  co_return Json(*copied);
}

void send(const shell::ResponderPtr& responder, const Outcome& outcome) {
  if (outcome) {
    responder->resolve(*outcome);
  } else {
    responder->reject(outcome.error());
  }
}

asio::awaitable<void> run_task(TaskFn fn, AppCore& core, AppShellPtr shell,
                               shell::CommandCall call) {
  // The call is handed on, not copied: its arguments may be nested deeper than a copy can go.
  auto responder = call.responder;
  auto outcome = co_await fn(core, shell, std::move(call));
  send(responder, outcome);
}

struct Command {
  std::string_view name;
  SyncFn sync;
  TaskFn task;
};

constexpr std::array<Command, 17> kCommands = {{
    {"get_config", cmd_get_config, nullptr},
    {"save_config", cmd_save_config, nullptr},
    {"is_connected", cmd_is_connected, nullptr},
    {"get_workflows", cmd_get_workflows, nullptr},
    {"create_workflow", cmd_create_workflow, nullptr},
    {"delete_workflow", cmd_delete_workflow, nullptr},
    {"toggle_workflow", cmd_toggle_workflow, nullptr},
    {"get_workflow_status", cmd_get_workflow_status, nullptr},
    {"get_workflow_activity", cmd_get_workflow_activity, nullptr},
    {"get_default_base_path", cmd_get_default_base_path, nullptr},
    {"open_folder", cmd_open_folder, nullptr},
    {"open_url", cmd_open_url, nullptr},
    {"check_for_updates", nullptr, task_check_for_updates},
    {"install_update", nullptr, task_install_update},
    {"connect_to_server", nullptr, task_connect_to_server},
    {"fetch_channels", nullptr, task_fetch_channels},
    {"drop_files", nullptr, task_drop_files},
}};

}  // namespace

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& c : kCommands) names.push_back(c.name);
  return names;
}

bool dispatch_command(AppCore& core, AppShellPtr shell, shell::CommandCall call) {
  // Names compare byte for byte: no case folding, no trimming.
  const Command* command = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == call.name) {
      command = &c;
      break;
    }
  }
  if (!command) return false;
  if (command->sync) {
    send(call.responder, command->sync(core, shell, call));
  } else {
    core.runtime.spawn(run_task(command->task, core, std::move(shell), std::move(call)));
  }
  return true;
}

}  // namespace app
