// Commands that inspect a project's Laravel queue and act on its jobs. Each looks the project
// up and runs one queue operation on the blocking pool; none writes the project back.
#include <optional>
#include <string>
#include <vector>

#include "commands/command_groups.h"
#include "commands/project_access.h"
#include "queue_manager.h"

namespace harvoke::commands {

namespace {

using queue_manager::QueueManager;

// Shared by both job lists; a limit that is given, 0 included, is passed on unchanged.
constexpr uint32_t kDefaultJobLimit = 20;

// An unknown id throws "Project not found" inside with_project before the queue is asked, here as
// in the commands below.
models::QueueStatus get_queue_status(AppState& state, std::string id) {
  return with_project(state, id, [](const models::Project& project) { return QueueManager::status(project); });
}

models::QueueJobLists list_queue_jobs(AppState& state, std::string id, std::optional<uint32_t> limit) {
  // The count is settled before the project is looked up: no limit gives 20, a limit of 5 gives 5.
  return with_project(state, id, [count = limit.value_or(kDefaultJobLimit)](const models::Project& project) {
    return QueueManager::list_jobs(project, count);
  });
}

std::vector<models::FailedJob> list_failed_jobs(AppState& state, std::string id, std::optional<uint32_t> limit) {
  return with_project(state, id, [count = limit.value_or(kDefaultJobLimit)](const models::Project& project) {
    return QueueManager::list_failed(project, count);
  });
}

models::ExecResult signal_queue_restart(AppState& state, std::string id) {
  return with_project(state, id, [](const models::Project& project) { return QueueManager::signal_restart(project); });
}

// Without a uuid every failed job is retried.
models::ExecResult retry_failed_job(AppState& state, std::string id, std::optional<std::string> uuid) {
  // Capturing uuid by reference works because with_project returns only once the work has given
  // its result, so the parameter outlives the lambda.
  return with_project(state, id, [&uuid](const models::Project& project) {
    return QueueManager::retry_failed(project, uuid);
  });
}

// The uuid is required here, unlike in retry_failed_job; the command that takes none is
// flush_failed_jobs.
models::ExecResult forget_failed_job(AppState& state, std::string id, std::string uuid) {
  return with_project(state, id, [&uuid](const models::Project& project) {
    return QueueManager::forget_failed(project, uuid);
  });
}

models::ExecResult flush_failed_jobs(AppState& state, std::string id) {
  return with_project(state, id, [](const models::Project& project) { return QueueManager::flush_failed(project); });
}

// Goes to the pending jobs, where flush_failed_jobs goes to the failed ones; the ExecResult is
// handed back without being examined here.
models::ExecResult clear_queue_jobs(AppState& state, std::string id) {
  return with_project(state, id,
                      [](const models::Project& project) { return QueueManager::clear_pending_jobs(project); });
}

}  // namespace

std::span<const Command> queue_commands() {
  // Static because the returned span, and later the dispatcher's map, point into this array after
  // the function has returned. The names after each function follow its parameters in order,
  // leaving out state.
  static const Command commands[] = {
      async_command("get_queue_status", get_queue_status, "id"),
      async_command("list_queue_jobs", list_queue_jobs, "id", "limit"),
      async_command("list_failed_jobs", list_failed_jobs, "id", "limit"),
      async_command("signal_queue_restart", signal_queue_restart, "id"),
      async_command("retry_failed_job", retry_failed_job, "id", "uuid"),
      async_command("forget_failed_job", forget_failed_job, "id", "uuid"),
      async_command("flush_failed_jobs", flush_failed_jobs, "id"),
      async_command("clear_queue_jobs", clear_queue_jobs, "id"),
  };
  return commands;
}

}  // namespace harvoke::commands
