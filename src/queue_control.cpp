// The changing half of QueueManager: removing worker containers and Laravel's own queue
// commands in the app container.
#include "docker.h"
#include "environment.h"
#include "error.h"
#include "queue_manager.h"
#include "stacks/laravel.h"
#include "text.h"

namespace harvoke::queue_manager {

namespace {

using models::Project;

// Runs an artisan command line in the app container; what it does wrong is data in the result.
// An engine that does not answer is said in docker's words, which no context may hide.
models::ExecResult run_artisan(const Project& project, const std::string& command) {
  try {
    return environment::EnvironmentManager::exec_command(project, command, models::CommandTarget::App, false);
  } catch (const docker::EngineUnreachable&) {
    throw;
  } catch (const std::exception& failure) {
    throw as_error(failure).context("Failed to run " + command);
  }
}

}  // namespace

void QueueManager::stop_worker(const Project& project) {
  // Every number a worker could ever have had, whatever the count is now.
  docker::DockerManager::stop_container(stacks::laravel::legacy_worker_container_name(project));
  for (uint32_t number = 1; number <= models::kMaxQueueWorkers; ++number) {
    docker::DockerManager::stop_container(stacks::laravel::worker_container_name(project, number));
  }
}

models::ExecResult QueueManager::retry_failed(const Project& project, const std::optional<std::string>& uuid) {
  return run_artisan(project, "php artisan queue:retry " + (uuid ? text::shell_quote(*uuid) : std::string("all")));
}

models::ExecResult QueueManager::forget_failed(const Project& project, const std::string& uuid) {
  return run_artisan(project, "php artisan queue:forget " + text::shell_quote(uuid));
}

models::ExecResult QueueManager::flush_failed(const Project& project) {
  return run_artisan(project, "php artisan queue:flush");
}

models::ExecResult QueueManager::signal_restart(const Project& project) {
  return run_artisan(project, "php artisan queue:restart");
}

models::ExecResult QueueManager::clear_pending_jobs(const Project& project) {
  return run_artisan(project, "php artisan queue:clear " + text::shell_quote(queue_connection(project)) +
                                  " --queue=" + text::shell_quote(default_queue_name(project.path)) + " --force");
}

}  // namespace harvoke::queue_manager
