/*
 * Maps the page's command names to handlers and routes each call. dispatch_command looks the name
 * up in kCommands and builds Parts from the core. It then either runs a synchronous handler that
 * answers at once through the call's responder, or spawns a task on the core's runtime that
 * answers when it ends. Handlers read named arguments with arg, which turns a missing key or a
 * wrong type into the page's error text, then call the command function and shape its result with
 * answer and a writer.
 */
#include "app/command_table.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "app/channels_command.hpp"
#include "app/config_commands.hpp"
#include "app/config_record.hpp"
#include "app/core_parts.hpp"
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

// Every argument error has this form: key "id" of delete_workflow with reason R gives "invalid
// args `id` for command `delete_workflow`: R".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads the named argument of a call into its type; the error is the text the page receives.
template <class T>
std::expected<T, std::string> arg(const shell::CommandCall& call, std::string_view key) {
  // A bytes payload carries no named arguments, so every key is refused for it.
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  if (!args) {
    return std::unexpected(invalid_args(
        key, call.name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.name, key)));
  }
  // A payload that is not an object (an array, a number, null) is treated like an object without
  // the key.
  auto found = args->is_object() ? args->find(key) : args->end();
  if (!args->is_object() || found == args->end()) {
    return std::unexpected(invalid_args(
        key, call.name, fmt::format("command {} missing required key {}", call.name, key)));
  }
  // The value passes through the program's own JSON value type before the typed read, and each
  // step's error text becomes the reason.
  auto json = util::json::Value::from_nlohmann(*found);
  if (!json) return std::unexpected(invalid_args(key, call.name, json.error().message));
  auto value = util::json::read<T>(*json);
  if (!value) return std::unexpected(invalid_args(key, call.name, value.error()));
  return value;
}

// Turns a command's result into the answer's JSON.
template <class T>
Outcome answer(std::expected<T, std::string> result, Json (*write)(const T&)) {
  // Failure text passes through unchanged; success is written by the command's own writer.
  if (!result) return std::unexpected(result.error());
  return write(*result);
}

// Commands without a result answer JSON null on success.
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
// An empty optional, meaning no status for the id, answers null rather than an error.
Json write_optional_status(const std::optional<model::WorkflowStatus>& s) {
  return s ? model::status_json(*s) : Json(nullptr);
}
Json write_activity(const std::vector<model::ActivityEntry>& a) {
  return model::activity_list_json(a);
}
Json write_json(const nlohmann::ordered_json& j) { return j; }
Json write_bool(const bool& b) { return b; }

// What a command is handed: the parts of the core the commands use, and the caller's shell. The
// parts belong to the core, which outlives every task of its runtime.
struct Parts {
  model::AppState& state;
  util::Runtime& runtime;
  SessionSource session;
  AppShellPtr shell;

  // Builds a new engine port on each call; only create_workflow and toggle_workflow ask for one.
  watcher::EnginePortPtr engine_port() const {
    return make_engine_port(session, state.workflows, shell);
  }
};

// --- commands that answer at once ------------------------------------------------------------

using SyncFn = Outcome (*)(const Parts&, const shell::CommandCall&);

Outcome cmd_get_config(const Parts& p, const shell::CommandCall&) {
  return answer(get_config(p.state), write_json);
}

Outcome cmd_save_config(const Parts& p, const shell::CommandCall& call) {
  // The argument is read before any state is touched, so a bad argument changes nothing.
  auto config = arg<model::AppConfig>(call, "config");
  if (!config) return std::unexpected(config.error());
  return answer(save_config(p.state, std::move(*config)));
}

Outcome cmd_is_connected(const Parts& p, const shell::CommandCall&) {
  return answer(is_connected(p.state), write_bool);
}

Outcome cmd_get_workflows(const Parts& p, const shell::CommandCall&) {
  return answer(get_workflows(p.state), write_configs);
}

Outcome cmd_create_workflow(const Parts& p, const shell::CommandCall& call) {
  auto config = arg<model::WorkflowConfig>(call, "config");
  if (!config) return std::unexpected(config.error());
  return answer(create_workflow(p.state, p.engine_port(), std::move(*config)), write_config);
}

Outcome cmd_delete_workflow(const Parts& p, const shell::CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  return answer(delete_workflow(p.state, *id));
}

Outcome cmd_toggle_workflow(const Parts& p, const shell::CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  return answer(toggle_workflow(p.state, p.engine_port(), *id), write_status);
}

Outcome cmd_get_workflow_status(const Parts& p, const shell::CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  return answer(get_workflow_status(p.state, *id), write_optional_status);
}

Outcome cmd_get_workflow_activity(const Parts& p, const shell::CommandCall& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return std::unexpected(id.error());
  return answer(get_workflow_activity(p.state, *id), write_activity);
}

// Takes no arguments and cannot fail; the path is answered as a JSON string.
Outcome cmd_get_default_base_path(const Parts&, const shell::CommandCall&) {
  return Json(get_default_base_path());
}

Outcome cmd_open_folder(const Parts&, const shell::CommandCall& call) {
  auto path = arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  return answer(open_folder(*path));
}

Outcome cmd_open_url(const Parts&, const shell::CommandCall& call) {
  auto url = arg<std::string>(call, "url");
  if (!url) return std::unexpected(url.error());
  return answer(open_url(*url));
}

// --- commands that run as tasks --------------------------------------------------------------

using TaskFn = asio::awaitable<Outcome> (*)(Parts, shell::CommandCall);

// Adapts the command functions that already answer JSON to Outcome, keeping their error text.
Outcome from_json(std::expected<Json, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

asio::awaitable<Outcome> task_check_for_updates(Parts p, shell::CommandCall) {
  co_return from_json(co_await check_for_updates(p.runtime, *p.shell));
}

asio::awaitable<Outcome> task_install_update(Parts p, shell::CommandCall) {
  co_return from_json(co_await install_update(p.runtime, *p.shell));
}

// Arguments are read in order and the first missing or malformed one is the answer; no connection
// is tried then.
asio::awaitable<Outcome> task_connect_to_server(Parts p, shell::CommandCall call) {
  auto server_url = arg<std::string>(call, "serverUrl");
  if (!server_url) co_return std::unexpected(server_url.error());
  auto username = arg<std::string>(call, "username");
  if (!username) co_return std::unexpected(username.error());
  auto password = arg<std::string>(call, "password");
  if (!password) co_return std::unexpected(password.error());
  co_return from_json(co_await connect_to_server(p.session, std::move(*server_url),
                                                 std::move(*username), std::move(*password)));
}

asio::awaitable<Outcome> task_fetch_channels(Parts p, shell::CommandCall) {
  co_return from_json(co_await fetch_channels(p.session));
}

asio::awaitable<Outcome> task_drop_files(Parts p, shell::CommandCall call) {
  auto id = arg<std::string>(call, "id");
  if (!id) co_return std::unexpected(id.error());
  auto paths = arg<std::vector<std::string>>(call, "paths");
  if (!paths) co_return std::unexpected(paths.error());
  auto copied =
      co_await drop_files(p.runtime, p.state.workflows, std::move(*id), std::move(*paths));
  if (!copied) co_return std::unexpected(copied.error());
  co_return Json(*copied);
}

// Resolves with the JSON or rejects with the text, never both.
void send(const shell::ResponderPtr& responder, const Outcome& outcome) {
  if (outcome) {
    responder->resolve(*outcome);
  } else {
    responder->reject(outcome.error());
  }
}

// The responder is taken before the call is moved into the task, because the moved-from call can
// no longer be used to answer.
asio::awaitable<void> run_task(TaskFn fn, Parts parts, shell::CommandCall call) {
  // The call is handed on, not copied: its arguments may be nested deeper than a copy can go.
  auto responder = call.responder;
  auto outcome = co_await fn(std::move(parts), std::move(call));
  send(responder, outcome);
}

// In every entry of the table exactly one of sync and task is set; dispatch_command uses sync when
// it is non-null, otherwise task.
struct Command {
  std::string_view name;
  SyncFn sync;
  TaskFn task;
};

// Table order is the order command_names reports, and lookups scan it from the top.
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

// Copies the names from the table itself, so the list cannot drift from what dispatch_command
// accepts.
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
  // An unknown name answers false without using the responder, leaving the call to the caller.
  if (!command) return false;
  // Parts takes the shell and a fresh session source; its references point into the core rather
  // than into this stack frame.
  Parts parts{core.state, core.runtime, session_source(core), std::move(shell)};
  if (command->sync) {
    // A synchronous handler runs on the dispatching thread, and its answer is sent before
    // dispatch_command returns.
    send(call.responder, command->sync(parts, call));
  } else {
    // The task answers later; dispatch_command returns true as soon as the task is spawned.
    core.runtime.spawn(run_task(command->task, std::move(parts), std::move(call)));
  }
  return true;
}

}  // namespace app
