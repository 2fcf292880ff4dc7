// status, start and stop.
#include "mcp/tools.h"

#include "environment.h"
#include "expose.h"
#include "interrupted_starts.h"
#include "lifecycle_lock.h"
#include "mcp/audit.h"
#include "mcp/results.h"
#include "process.h"
#include "running_starts.h"

namespace harvoke::mcp::tools {

// Reports the live state without storing it (a start cut off by its program's end is stored as
// error first); a project whose start runs is "starting".
std::string status(const HarvokeMcp& handler, const ProjectIdParams& params) {
  const auto project = handler.load_project(params.project_id);
  {
    auto store = handler.open_db();
    interrupted_starts::settle(store, project.id);
  }
  auto result = environment::EnvironmentManager::status(project);
  if (running_starts::running(project.id)) {
    result = running_starts::as_starting(std::move(result));
  } else if (interrupted_starts::marked(project.id)) {
    result = interrupted_starts::as_interrupted(std::move(result));
  }
  record_call(handler, {project.id, "status"});
  return json_result(result);
}

std::string start(const HarvokeMcp& handler, const ProjectIdParams& params) {
  auto project = handler.load_project(params.project_id);
  // Refused, touching nothing, while another operation of the project runs; live checks of
  // either program leave the row alone until the outcome below is stored.
  const lifecycle_lock::Hold running(project.id, lifecycle_lock::Operation::Start);
  interrupted_starts::clear(project.id);
  // A folder that is gone fails the start before anything is stored or run.
  environment::EnvironmentManager::require_project_folder(project);
  auto store = handler.open_db();
  project.status = models::ProjectStatus::Starting;
  project.updated_at = db::now_iso();
  store.update_project(project);

  // A failed build step is part of the answer; only a failure outside the steps is an error.
  // Whatever ends the start from here is stored while it still holds its lock.
  models::EnvironmentStatus result;
  try {
    result = environment::EnvironmentManager::start(project, project.use_hosts);
    if (expose::ExposeManager::status(project).url) {
      try {
        environment::EnvironmentManager::apply_app_url(project);
      } catch (const process::Cancelled&) {
        throw;
      } catch (const std::exception&) {
        // The environment runs; the app keeps its local address until the next start.
      }
    }
  } catch (const process::Cancelled&) {
    // Only the end of the server's input ends a start's processes.
    interrupted_starts::store_cut_off(store, project, interrupted_starts::Work::Start);
    throw;
  } catch (const std::exception&) {
    interrupted_starts::store_unfinished(store, project);
    throw;
  }

  project.status = result.status;
  project.url = result.url;
  project.updated_at = db::now_iso();
  store.update_project(project);
  record_call(store, {project.id, "start"});
  return json_result(result);
}

std::string stop(const HarvokeMcp& handler, const ProjectIdParams& params) {
  auto project = handler.load_project(params.project_id);
  const lifecycle_lock::Hold running(project.id, lifecycle_lock::Operation::Stop);
  auto store = handler.open_db();
  models::EnvironmentStatus result;
  try {
    result = environment::EnvironmentManager::stop(project);
  } catch (const process::Cancelled&) {
    // The server's input ended half-way: the environment is neither running nor stopped, and
    // a Rebuild (or another Stop) finishes what this left.
    interrupted_starts::store_cut_off(store, project, interrupted_starts::Work::Stop);
    throw;
  }
  interrupted_starts::clear(project.id);
  try {
    expose::ExposeManager::stop(project);
  } catch (const std::exception&) {
    // The stored project is marked unexposed either way.
  }

  project.status = models::ProjectStatus::Stopped;
  project.url.reset();
  project.exposed = false;
  project.expose_url.reset();
  project.updated_at = db::now_iso();
  store.update_project(project);
  record_call(store, {project.id, "stop"});
  return json_result(result);
}

}  // namespace harvoke::mcp::tools
