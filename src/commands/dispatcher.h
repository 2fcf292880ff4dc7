// The one entry point through which the desktop shell runs a named command.
#pragma once

#include "app_state.h"
#include "commands/command.h"

namespace harvoke::commands {

// Runs the command whose name matches exactly and answers true; its answer is then sent, at
// once or later, through the invocation's resolver. Answers false when no command has that
// name: nothing runs, the resolver is not called and the shell rejects the call itself.
bool dispatch_command(AppState& state, Invocation invocation);

}  // namespace harvoke::commands
