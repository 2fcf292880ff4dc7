// The command tables, one per group; each group's file lists its commands, one line each.
#pragma once

#include <span>

#include "commands/command.h"

namespace harvoke::commands {

std::span<const Command> project_commands();
std::span<const Command> environment_commands();
std::span<const Command> log_commands();

}  // namespace harvoke::commands
