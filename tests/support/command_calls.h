// Calling the command dispatcher from a test and waiting for the answer.
#pragma once

#include <optional>
#include <string>

#include "app_state.h"
#include "commands/command.h"
#include "json_form.h"

namespace harvoke::testing {

// Dispatches and waits for the answer (30 s at most, then throws); none when the name is no
// command, in which case the resolver must not have been used.
std::optional<commands::Answer> call_command(AppState& state, const std::string& name, Json args);

// "ok: <compact json>", "error: <text>" or "not a command".
std::string command_outcome(AppState& state, const std::string& name, Json args);

}  // namespace harvoke::testing
