/*
 * Answers from the project's lifecycle lock whether a start or rebuild is under way, any other
 * result counting as no, and reshapes a live status to match.
 */
#include "running_starts.h"

#include "lifecycle_lock.h"

namespace harvoke::running_starts {

bool running(const std::string& project_id) {
  using lifecycle_lock::Operation;
  const auto operation = lifecycle_lock::running(project_id);
  return operation == Operation::Start || operation == Operation::Rebuild;
}

models::EnvironmentStatus as_starting(models::EnvironmentStatus live) {
  live.status = models::ProjectStatus::Starting;
  live.health = models::EnvironmentHealth::Healthy;
  // Whatever the live check found is dropped here.
  live.url.reset();
  live.message.reset();
  return live;
}

}  // namespace harvoke::running_starts
