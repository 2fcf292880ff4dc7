// Commands that share a project's app through a public tunnel. The tunnel store is the truth
// about running tunnels; the row's `exposed` and `expose_url` mirror it.
#include <string>
#include <utility>

#include "commands/command_groups.h"
#include "commands/lasting_work.h"
#include "commands/project_access.h"
#include "db.h"
#include "expose.h"

namespace harvoke::commands {

namespace {

using expose::ExposeManager;

// Writes the copy's tunnel fields back with a new updated_at.
void save_tunnel_fields(AppState& state, models::Project& project) {
  project.updated_at = db::now_iso();
  save_project(state, project);
}

// Writes only when the tunnel store disagrees with the row.
models::ExposeStatus get_expose_status(AppState& state, const std::string& id) {
  models::Project project = find_project(state, id);
  const auto noted = std::make_pair(project.exposed, project.expose_url);
  auto status = tasks::run_blocking_result([&project] { return ExposeManager::reconcile_project(project); });
  if (std::make_pair(project.exposed, project.expose_url) != noted) save_tunnel_fields(state, project);
  return status;
}

std::string install_cloudflared(AppState&) { return tasks::run_blocking_result(ExposeManager::install_cloudflared); }

// A failed start writes nothing: the row keeps its earlier tunnel fields.
models::ExposeResult expose_environment(AppState& state, const std::string& id, const models::ExposeOptions& options) {
  const lasting_work::Running share;
  models::Project project = find_project(state, id);
  auto result = tasks::run_blocking_result([&] { return ExposeManager::expose(project, options); });
  project.exposed = true;
  project.expose_url = result.url;
  save_tunnel_fields(state, project);
  return result;
}

// The row is written on every call, also when no tunnel ran.
void stop_expose(AppState& state, const std::string& id) {
  models::Project project = find_project(state, id);
  tasks::run_blocking_result([&project] { ExposeManager::stop(project); });
  project.exposed = false;
  project.expose_url.reset();
  save_tunnel_fields(state, project);
}

}  // namespace

std::span<const Command> tunnel_commands() {
  static const Command commands[] = {
      async_command("get_expose_status", get_expose_status, "id"),
      async_command("install_cloudflared", install_cloudflared),
      async_command("expose_environment", expose_environment, "id", "options"),
      async_command("stop_expose", stop_expose, "id"),
  };
  return commands;
}

}  // namespace harvoke::commands
