#include "running_starts.h"

#include "error.h"
#include "platform.h"

namespace harvoke::running_starts {

using file_lock::FileLock;

namespace {

FileLock shared_lock(const std::filesystem::path& file) {
  return with_context("Could not lock " + file.string(), [&] { return FileLock(file, FileLock::Mode::Shared); });
}

}  // namespace

Mark::Mark(const std::string& project_id) : lock_(shared_lock(lock_path(project_id))) {}

bool running(const std::string& project_id) {
  // Only asked, never taken: a check that held the lock would make a check beside it answer
  // "starting". No lock file: no start of the project has ever run.
  const auto file = lock_path(project_id);
  return with_context("Could not check " + file.string(), [&] { return file_lock::locked(file); });
}

models::EnvironmentStatus as_starting(models::EnvironmentStatus live) {
  live.status = models::ProjectStatus::Starting;
  live.health = models::EnvironmentHealth::Healthy;
  live.url.reset();
  live.message.reset();
  return live;
}

std::filesystem::path lock_path(const std::string& project_id) {
  return platform::data_dir().value_or("/tmp") / "harvoke" / "starts" / (project_id + ".lock");
}

}  // namespace harvoke::running_starts
