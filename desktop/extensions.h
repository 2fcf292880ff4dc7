// The shell's own commands: the native folder picker and opening addresses with the system.
#pragma once

#include "commands/command.h"
#include "shell.h"

namespace harvoke::desktop {

// Runs "plugin:dialog|open" or "plugin:opener|open_url" and answers true; false for any
// other name. Main thread only.
bool run_extension_command(Shell& shell, const commands::Invocation& invocation);

}  // namespace harvoke::desktop
