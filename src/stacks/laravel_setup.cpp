#include "docker.h"
#include "hosts.h"
#include "process.h"
#include "project_services.h"
#include "provisioner.h"
#include "stacks/laravel.h"

namespace harvoke::stacks::laravel {

namespace {

using docker::DockerManager;
using provisioner::DatabaseProvisioner;

constexpr uint32_t kAppWaitAttempts = 60;

// Seeds only a database whose migration table does not exist yet.
const char* const kMigrateCommand =
    "sh -c 'if php artisan migrate:status 2>&1 | grep -qi \"migration table not found\"; "
    "then php artisan migrate --force --seed; else php artisan migrate --force; fi'";

}  // namespace

std::optional<std::string> push_step(std::vector<models::WorkflowStep>& steps, const std::string& name,
                                     const std::function<void()>& action) {
  try {
    action();
  } catch (const process::Cancelled&) {
    throw;  // the step did not fail: the start is being cut off
  } catch (const std::exception& error) {
    const std::string message = top_level_message(error);
    steps.push_back({name, "error", message});
    return "Failed at " + name + ": " + message;
  }
  steps.push_back({name, "done", std::nullopt});
  return std::nullopt;
}

std::optional<std::string> push_hosts_step(std::vector<models::WorkflowStep>& steps, const models::Project& project) {
  const std::string name = "Configure /etc/hosts";
  try {
    hosts::HostsManager::require_entry(project.domain);
  } catch (const process::Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    const std::string message = top_level_message(error);
    steps.push_back({name, "error", message});
    return message;
  }
  steps.push_back({name, "done", std::nullopt});
  return std::nullopt;
}

SetupOutcome setup(const models::Project& project, uint16_t app_port, bool configure_hosts) {
  std::vector<models::WorkflowStep> steps;
  std::optional<std::string> failure;
  // Runs the step unless an earlier one failed.
  const auto step = [&](const std::string& name, const std::function<void()>& action) {
    if (!failure) failure = push_step(steps, name, action);
  };
  const std::string app = app_container_name(project);
  // The app was started before the hosts entry was settled.
  const auto started_urls = container_app_urls(project, app_port);
  // The entry is settled before .env gets APP_URL: the domain only when its entry is there.
  std::optional<std::string> hosts_problem;
  if (configure_hosts && project.use_hosts) hosts_problem = push_hosts_step(steps, project);

  const bool database_server = project_services::uses_database_server(project);
  if (database_server) {
    step("Provision database", [&] { DatabaseProvisioner::provision(project); });
    step("Update .env", [&] { DatabaseProvisioner::update_project_env(project, app_port); });
  }
  // The app container picks up the rewritten .env, and the address the entry now gives it.
  if (database_server || container_app_urls(project, app_port) != started_urls) {
    step("Sync app container", [&] { start_app(project); });
  }
  step("Wait for app", [&] { DockerManager::wait_for_port(app, DockerManager::kLaravelAppPort, kAppWaitAttempts); });
  step("Install PHP extensions", [&] { ensure_php_extensions(app); });
  step("Composer install",
       [&] { run_setup_command(project, "composer install --no-interaction --prefer-dist --ignore-platform-reqs"); });
  step("Generate key", [&] {
    // A key once there stays: what was encrypted with it must remain readable.
    if (!app_key_missing(project)) return;
    share_env_file(project);
    run_setup_command(project, "php artisan key:generate --force");
  });
  step("Run migrations", [&] {
    if (project.database == models::DatabaseType::Sqlite) ensure_sqlite_file(project);
    run_setup_command(project, kMigrateCommand);
  });
  if (project.has_frontend_now()) {
    step("Install Node", [&] {
      DockerManager::stop_container(DockerManager::prefix(project) + "-node");
      ensure_node_runtime(project, app);
    });
  }
  if (project.queue != models::QueueType::None) {
    step("Start queue", [&] { start_queue_workers(project); });
  }
  if (failure) return {{}, failure};
  return {std::move(steps), std::nullopt, std::move(hosts_problem)};
}

}  // namespace harvoke::stacks::laravel
