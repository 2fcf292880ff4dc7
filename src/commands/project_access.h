// Reading a stored project into an owned copy and writing the copy back, each in its own
// short scope of the database lock.
#pragma once

#include <string>
#include <type_traits>

#include "app_state.h"
#include "commands/tasks.h"
#include "models.h"

namespace harvoke::commands {

inline constexpr const char* kProjectNotFound = "Project not found";

// The stored project with that id; "Project not found" when there is none.
models::Project find_project(AppState& state, const std::string& id);

// Rewrites the whole stored row from `project` (the caller sets updated_at).
void save_project(AppState& state, const models::Project& project);

// Looks the project up, then runs work(project copy) on the blocking pool, as
// tasks::run_blocking_result. The lock is not held while the work runs.
template <class Work>
std::invoke_result_t<Work&, models::Project&> with_project(AppState& state, const std::string& id, Work work) {
  models::Project project = find_project(state, id);
  return tasks::run_blocking_result([&] { return work(project); });
}

}  // namespace harvoke::commands
