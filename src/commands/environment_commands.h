// Starting and stopping a project's environment as operations of their own, so that other
// commands (restart, the Colima size switch) can await them without the dispatcher.
#pragma once

#include <string>

#include "app_state.h"
#include "models.h"

namespace harvoke::commands {

// Marks the project "starting", builds its environment and stores the status it ends in. A
// failed build step is the answered status "error", not a failure.
models::EnvironmentStatus start_environment(AppState& state, const std::string& id, bool allow_hosts_edit);

// Stops the environment and its tunnel and stores the project as stopped.
models::EnvironmentStatus stop_environment(AppState& state, const std::string& id);

}  // namespace harvoke::commands
