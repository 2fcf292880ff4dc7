#include "running_starts.h"

#include <system_error>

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
  const auto file = lock_path(project_id);
  // No lock file: no start of the project has ever run.
  std::error_code absent;
  if (!std::filesystem::exists(file, absent)) return false;
  // The lock is free for a moment only when no start holds its share.
  return !FileLock(file, FileLock::Mode::IfFree).held();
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
