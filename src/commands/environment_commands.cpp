// Commands that build, stop, rebuild and inspect a project's environment.
#include "commands/environment_commands.h"

#include <exception>
#include <optional>
#include <utility>

#include "commands/command_groups.h"
#include "commands/lasting_work.h"
#include "commands/project_access.h"
#include "db.h"
#include "environment.h"
#include "environment_log.h"
#include "expose.h"
#include "interrupted_starts.h"
#include "lifecycle_lock.h"
#include "mcp_connect.h"
#include "running_starts.h"

namespace harvoke::commands {

namespace {

using environment::EnvironmentManager;

models::EnvironmentStatus start_environment_blocking(const models::Project& project, bool allow_hosts_edit) {
  auto status = EnvironmentManager::start(project, allow_hosts_edit);
  // The build re-created the app container with its local address; a live tunnel wants its
  // public one back.
  if (expose::ExposeManager::status(project).url) {
    try {
      EnvironmentManager::apply_app_url(project);
    } catch (const std::exception&) {
      // The app still answers on its local address.
    }
  }
  return status;
}

models::EnvironmentStatus stop_environment_blocking(const models::Project& project) {
  auto status = EnvironmentManager::stop(project);
  expose::ExposeManager::stop(project);
  return status;
}

// Writes only when the live status or url differ from the stored ones; a check that fails
// writes nothing. While the project's start runs, its containers are half-built: the answer
// says "starting" and the stored row stays as the start keeps it; any other operation of the
// project that runs leaves the row alone as well.
models::EnvironmentStatus get_environment_status(AppState& state, const std::string& id) {
  state.db.with([&](db::Database& db) { interrupted_starts::settle(db, id); });
  models::Project project = find_project(state, id);
  auto live = tasks::run_blocking_result([project] { return EnvironmentManager::status(project); });
  if (running_starts::running(project.id)) return running_starts::as_starting(std::move(live));
  if (interrupted_starts::marked(project.id)) live = interrupted_starts::as_interrupted(std::move(live));
  // A stop or delete that runs stores its own outcome.
  if (lifecycle_lock::running(project.id)) return live;
  if (live.status != project.status || live.url != project.url) {
    project.status = live.status;
    project.url = live.url;
    project.updated_at = db::now_iso();
    save_project(state, project);
  }
  return live;
}

// The bodies below run while their caller holds the project's lifecycle lock.

models::EnvironmentStatus start_held(AppState& state, const std::string& id, bool allow_hosts_edit) {
  const lasting_work::Running build;
  // The "starting" mark keeps updated_at: only the finished build stamps it.
  models::Project project = state.db.with([&](db::Database& db) {
    auto stored = db.get_project(id);
    if (!stored) throw Error(kProjectNotFound);
    interrupted_starts::clear(stored->id);
    // A folder that is gone fails the start before anything is stored or run.
    EnvironmentManager::require_project_folder(*stored);
    stored->status = models::ProjectStatus::Starting;
    db.update_project(*stored);
    return std::move(*stored);
  });
  // From here on the interface's log view shows only this build.
  environment_log::EnvironmentLog::clear(project.name);
  models::EnvironmentStatus status;
  try {
    status = tasks::run_blocking_result(
        [project, allow_hosts_edit] { return start_environment_blocking(project, allow_hosts_edit); });
  } catch (const std::exception&) {
    // Failed, not cut off by the program's end: stored so while this start still holds its lock.
    state.db.with([&](db::Database& db) { interrupted_starts::store_unfinished(db, project); });
    throw;
  }
  project.status = status.status;
  project.url = status.url;
  project.updated_at = db::now_iso();
  save_project(state, project);
  if (status.status == models::ProjectStatus::Running) {
    try {
      mcp_connect::McpConnectManager::refresh_ai_context(project);
    } catch (const std::exception&) {
      // The environment runs; the editor files catch up at the next maintenance pass.
    }
  }
  return status;
}

models::EnvironmentStatus stop_held(AppState& state, const std::string& id) {
  models::Project project = find_project(state, id);
  auto status = tasks::run_blocking_result([project] { return stop_environment_blocking(project); });
  interrupted_starts::clear(project.id);
  project.status = models::ProjectStatus::Stopped;
  project.url.reset();
  project.exposed = false;
  project.expose_url.reset();
  project.updated_at = db::now_iso();
  save_project(state, project);
  return status;
}

models::EnvironmentStatus restart_environment(AppState& state, const std::string& id, bool allow_hosts_edit) {
  const lifecycle_lock::Hold running(find_project(state, id).id, lifecycle_lock::Operation::Rebuild);
  stop_held(state, id);
  return start_held(state, id, allow_hosts_edit);
}

}  // namespace

// Each refused, touching nothing, while another operation of the project runs (the project is
// looked up first: the lock's file is named by a stored id); live checks of either program leave
// the row alone until the outcome is stored.
models::EnvironmentStatus start_environment(AppState& state, const std::string& id, bool allow_hosts_edit) {
  const lifecycle_lock::Hold running(find_project(state, id).id, lifecycle_lock::Operation::Start);
  return start_held(state, id, allow_hosts_edit);
}

models::EnvironmentStatus stop_environment(AppState& state, const std::string& id) {
  const lifecycle_lock::Hold running(find_project(state, id).id, lifecycle_lock::Operation::Stop);
  return stop_held(state, id);
}

std::span<const Command> environment_commands() {
  static const Command commands[] = {
      async_command("start_environment", start_environment, "id", "allowHostsEdit"),
      async_command("stop_environment", stop_environment, "id"),
      async_command("restart_environment", restart_environment, "id", "allowHostsEdit"),
      async_command("get_environment_status", get_environment_status, "id"),
  };
  return commands;
}

}  // namespace harvoke::commands
