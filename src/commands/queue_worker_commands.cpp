// Commands that run a project's Laravel queue workers and edit its list of workers. An edit is
// saved before the containers are brought in line with it, and stays saved when that fails.
#include <string>

#include "commands/command_groups.h"
#include "commands/project_access.h"
#include "db.h"
#include "project_config.h"
#include "queue_manager.h"
#include "stacks/laravel.h"
#include "text.h"

namespace harvoke::commands {

namespace {

using queue_manager::QueueManager;

void start_queue_worker(AppState& state, std::string id) {
  with_project(state, id, [](const models::Project& project) { stacks::laravel::start_queue_workers(project); });
}

void stop_queue_worker(AppState& state, std::string id) {
  with_project(state, id, [](const models::Project& project) { QueueManager::stop_worker(project); });
}

void restart_queue_worker(AppState& state, std::string id) {
  with_project(state, id, [](const models::Project& project) {
    QueueManager::stop_worker(project);
    stacks::laravel::start_queue_workers(project);
  });
}

// Saves the edited list, then runs `follow` on the blocking pool with the saved record, which is
// the answer. Between reading and this save another writer's change to the row is overwritten.
models::Project save_then_follow(AppState& state, models::Project project, void (*follow)(const models::Project&)) {
  project_config::normalize_queue_workers(project.queue_workers);
  project.updated_at = db::now_iso();
  save_project(state, project);
  tasks::run_blocking_result([&project, follow] { follow(project); });
  return project;
}

// A new worker joins running ones at once; stopped workers stay stopped.
void start_added_worker_if_running(const models::Project& project) {
  if (stacks::laravel::any_queue_workers_running(project)) stacks::laravel::reconcile_queue_workers(project);
}

// Running workers are all re-created, so each takes up its queue names.
void restart_workers_if_running(const models::Project& project) {
  if (!stacks::laravel::any_queue_workers_running(project)) return;
  QueueManager::stop_worker(project);
  stacks::laravel::start_queue_workers(project);
}

// Worker numbers count from 1; 0 is refused before the project is looked up.
void refuse_index_zero(uint32_t index) {
  if (index == 0) throw Error("Invalid queue index.");
}

void refuse_index_beyond(const models::Project& project, uint32_t index) {
  if (index > project.queue_workers.size()) throw Error("Queue not found.");
}

models::Project add_queue_worker(AppState& state, std::string id) {
  models::Project project = find_project(state, id);
  if (project.queue == models::QueueType::None) throw Error("This project has no queue configured.");
  if (project.normalized_queue_worker_count() >= models::kMaxQueueWorkers) {
    throw Error(text::format("Maximum of {} queues reached.", {std::to_string(models::kMaxQueueWorkers)}));
  }
  project.queue_workers.push_back(models::QueueWorkerConfig::default_worker());
  return save_then_follow(state, std::move(project), start_added_worker_if_running);
}

models::Project remove_queue_worker(AppState& state, std::string id, uint32_t index) {
  refuse_index_zero(index);
  models::Project project = find_project(state, id);
  if (project.normalized_queue_worker_count() <= 1) throw Error("At least one queue is required.");
  refuse_index_beyond(project, index);
  project.queue_workers.erase(project.queue_workers.begin() + (index - 1));
  return save_then_follow(state, std::move(project), stacks::laravel::reconcile_queue_workers);
}

models::Project update_queue_worker(AppState& state, std::string id, uint32_t index, std::string queues) {
  refuse_index_zero(index);
  std::string names = models::clean_queue_names(queues);
  if (names.empty()) throw Error("Queue names cannot be empty.");
  models::Project project = find_project(state, id);
  refuse_index_beyond(project, index);
  project.queue_workers[index - 1].queues = std::move(names);
  return save_then_follow(state, std::move(project), restart_workers_if_running);
}

}  // namespace

std::span<const Command> queue_worker_commands() {
  static const Command commands[] = {
      async_command("start_queue_worker", start_queue_worker, "id"),
      async_command("stop_queue_worker", stop_queue_worker, "id"),
      async_command("restart_queue_worker", restart_queue_worker, "id"),
      async_command("add_queue_worker", add_queue_worker, "id"),
      async_command("remove_queue_worker", remove_queue_worker, "id", "index"),
      async_command("update_queue_worker", update_queue_worker, "id", "index", "queues"),
  };
  return commands;
}

}  // namespace harvoke::commands
