// Commands over the stored projects.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/command_groups.h"
#include "commands/project_access.h"
#include "db.h"
#include "docker.h"
#include "engine_names.h"
#include "environment.h"
#include "expose.h"
#include "files.h"
#include "hosts.h"
#include "interrupted_starts.h"
#include "lifecycle_lock.h"
#include "mcp_connect.h"
#include "project_config.h"
#include "proxy.h"
#include "running_starts.h"
#include "scanner.h"
#include "stacks/javascript.h"
#include "text.h"
#include "tunnels.h"
#include "uuid.h"

namespace harvoke::commands {

namespace {

using environment::EnvironmentManager;

models::ProjectScan scan_project_dir(AppState&, std::string path) {
  return tasks::run_blocking_result([path] { return scanner::scan_project(path); });
}

// The engine names the project will keep. A name another stored project holds is refused, not
// made apart with a hash: the user renames the project and sees which one it clashed with.
models::EngineNames unused_engine_names(db::Database& db, const std::string& name) {
  const std::string slug = scanner::slugify(name);
  if (slug.empty()) {
    throw Error(text::format("The project name \"{}\" has no letters or digits to name its containers after.", {name}));
  }
  const auto names = engine_names::for_new_project(name);
  for (const auto& other : db.list_projects()) {
    const auto& held = other.engine_names;
    const std::string shared = scanner::slugify(other.name) == slug ? slug
                               : held.prefix == names.prefix ? names.prefix.substr(engine_names::kPrefixStart.size())
                               : held.database == names.database ? names.database
                                                                 : "";
    if (!shared.empty()) {
      throw Error(text::format("Project \"{}\" ({}) already uses the name \"{}\" for its containers and database.",
                               {other.name, other.path, shared}));
    }
  }
  return names;
}

// The router and the hosts file are keyed by domain: a second project on one would take over
// the first one's address.
void refuse_taken_domain(db::Database& db, const std::string& domain) {
  for (const auto& other : db.list_projects()) {
    if (scanner::normalize_domain(other.domain) == domain) {
      throw Error(text::format("Project \"{}\" ({}) already uses the domain \"{}\".", {other.name, other.path, domain}));
    }
  }
}

// Only a folder holding composer.json or package.json is a project that can be built; a build
// of any other folder would write its .env and container files into it for nothing.
void refuse_unsupported_folder(const std::string& path) {
  const std::filesystem::path folder(path);
  if (files::exists(folder / "composer.json") || files::exists(folder / "package.json")) return;
  throw Error(text::format("{} is not a Laravel or JavaScript project: it holds neither composer.json nor package.json.",
                           {path}));
}

models::Project new_project(const models::ProjectScan& scan, const models::WizardConfig& config,
                            const std::string& domain, const std::string& now) {
  const bool manual = config.mode == models::WizardMode::Manual;
  // In auto mode each value the scan found wins on its own; the wizard's fills the gaps.
  const auto pick = [manual](const std::optional<std::string>& scanned, const std::string& chosen) {
    return manual ? chosen : scanned.value_or(chosen);
  };
  models::Project project;
  project.id = uuid::new_v4();
  project.name = scan.name;
  project.path = scan.path;
  project.stack = manual ? config.stack : scan.stack;
  project.laravel_version = scan.laravel_version;
  project.php_version = config.php_version;
  project.node_version = pick(scan.node_version, config.node_version);
  project.package_manager = pick(scan.package_manager, config.package_manager);
  project.dev_command = pick(scan.dev_command, config.dev_command);
  project.database = config.database;
  project.cache = config.cache;
  project.queue = config.queue;
  project.web_server = config.web_server;
  project.domain = domain;
  project.use_hosts = config.use_hosts;
  project.has_frontend = models::Project::detect_frontend(project.path, project.stack);
  project.created_at = project.updated_at = now;
  return project;
}

// A JavaScript project's dev command must run a script its package.json has, or its start
// could only fail.
void refuse_missing_script(const models::Project& project) {
  if (project.stack != models::ProjectStack::Javascript) return;
  if (const auto script = stacks::javascript::missing_script(project.path, project.dev_command)) {
    throw Error(text::format("package.json has no \"{}\" script for the dev command \"{}\". Choose one of the "
                             "project's own scripts.",
                             {*script, text::trim(project.dev_command)}));
  }
}

// The check for an existing folder and the insert share one lock scope, so a folder is never
// stored twice by this program.
models::Project create_project(AppState& state, models::ProjectScan scan, models::WizardConfig config) {
  return state.db.with([&](db::Database& db) {
    if (auto existing = db.get_project_by_path(scan.path)) return std::move(*existing);
    refuse_unsupported_folder(scan.path);
    const std::string domain = scanner::validate_local_dev_domain(config.domain);
    const auto names = unused_engine_names(db, scan.name);
    refuse_taken_domain(db, domain);
    models::Project project = new_project(scan, config, domain, db::now_iso());
    refuse_missing_script(project);
    project.engine_names = names;
    db.insert_project(project);
    return project;
  });
}

std::optional<models::Project> get_project(AppState& state, std::string id) {
  return state.db.with([&](db::Database& db) { return db.get_project(id); });
}

// The file test runs under the lock, like the read.
bool project_has_frontend(AppState& state, std::string id) {
  return state.db.with([&](db::Database& db) {
    const auto project = db.get_project(id);
    if (!project) throw Error(kProjectNotFound);
    return models::Project::detect_frontend(project->path, project->stack);
  });
}

// The stored fields that follow the live state of containers and tunnels.
auto live_fields(const models::Project& project) {
  return std::make_tuple(project.status, project.url, project.exposed, project.expose_url);
}

// Brings the copy in line with the containers listed and the tunnel records; answers whether
// anything changed. A project whose start, stop, rebuild or delete runs keeps its row until that
// stores its outcome.
bool catch_up_with_live_state(models::Project& project, const std::vector<models::ContainerInfo>& containers,
                              const tunnels::TunnelRecords& tunnels) {
  const auto noted = live_fields(project);
  if (!lifecycle_lock::running(project.id)) {
    try {
      auto live = EnvironmentManager::status(project, containers);
      if (interrupted_starts::marked(project.id)) live = interrupted_starts::as_interrupted(std::move(live));
      project.status = live.status;
      project.url = live.url;
    } catch (const std::exception&) {
      // No engine name for this project: the stored state is the best there is.
    }
  }
  expose::ExposeManager::reconcile_fields(project, tunnels);
  if (live_fields(project) == noted) return false;
  project.updated_at = db::now_iso();
  return true;
}

// One container listing and one read of the tunnel records serve every project. When docker
// cannot list the containers, nothing is known: every stored row stays as it is.
std::vector<models::Project> list_projects(AppState& state) {
  auto projects = state.db.with([](db::Database& db) {
    interrupted_starts::settle_all(db);
    return db.list_projects();
  });
  const auto changed = tasks::run_blocking_result([&projects] {
    std::vector<models::Project> changed;
    std::vector<models::ContainerInfo> containers;
    try {
      containers = docker::DockerManager::list_harvoke_containers();
    } catch (const std::exception&) {
      return changed;
    }
    const auto tunnels = tunnels::TunnelStore::load_records();
    for (auto& project : projects) {
      if (catch_up_with_live_state(project, containers, tunnels)) changed.push_back(project);
    }
    return changed;
  });
  if (!changed.empty()) {
    state.db.with([&](db::Database& db) {
      for (const auto& project : changed) db.update_project(project);
    });
  }
  // A rebuild's stop stores "stopped" on its way: the list answers what runs.
  for (auto& project : projects) {
    if (running_starts::running(project.id)) project.status = models::ProjectStatus::Starting;
  }
  return projects;
}

template <class Step>
void ignoring_failure(Step step) {
  try {
    step();
  } catch (const std::exception&) {
    // A project is deleted whatever of its environment is left behind.
  }
}

void tear_down_environment(const models::Project& project) {
  ignoring_failure([&] { expose::ExposeManager::stop(project); });
  ignoring_failure([&] { EnvironmentManager::stop(project); });
  ignoring_failure([&] { stacks::javascript::remove_home(project); });
  docker::DockerManager::remove_service_volumes(project);
  if (project.use_hosts) {
    ignoring_failure([&] { proxy::ProxyManager::unregister(project.domain); });
    ignoring_failure([&] { hosts::HostsManager::remove_project_hosts(project); });
  }
  interrupted_starts::clear(project.id);
}

// The row goes, and with it the Claude Desktop server that would start the MCP server for a
// project that is gone. The project folder (its .cursor files too) and its audit rows stay.
void delete_project(AppState& state, std::string id) {
  const auto project = state.db.with([&](db::Database& db) { return db.get_project(id); });
  std::optional<lifecycle_lock::Hold> deleting;
  if (project) {
    deleting.emplace(project->id, lifecycle_lock::Operation::Delete);
    tasks::run_blocking([project = *project] {
      tear_down_environment(project);
      ignoring_failure([&] { mcp_connect::McpConnectManager::disconnect_claude(project.id); });
    });
  }
  state.db.with([&](db::Database& db) { db.delete_project(id); });
}

std::vector<std::string> list_project_scripts(AppState& state, std::string id) {
  return project_config::list_dev_scripts(find_project(state, id));
}

models::Project update_project_dev_command(AppState& state, std::string id, std::string dev_command) {
  const std::string trimmed = text::trim(dev_command);
  if (trimmed.empty()) throw Error("Dev command cannot be empty.");
  models::Project project = find_project(state, id);
  project.dev_command = trimmed;
  project.updated_at = db::now_iso();
  save_project(state, project);
  return project;
}

}  // namespace

std::span<const Command> project_commands() {
  static const Command commands[] = {
      async_command("scan_project_dir", scan_project_dir, "path"),
      sync_command("create_project", create_project, "scan", "config"),
      sync_command("get_project", get_project, "id"),
      sync_command("project_has_frontend", project_has_frontend, "id"),
      async_command("list_projects", list_projects),
      async_command("delete_project", delete_project, "id"),
      async_command("list_project_scripts", list_project_scripts, "id"),
      async_command("update_project_dev_command", update_project_dev_command, "id", "devCommand"),
  };
  return commands;
}

}  // namespace harvoke::commands
