// The command tables, one per group; each group's file lists its commands, one line each.
#pragma once

#include <span>

#include "commands/command.h"

namespace harvoke::commands {

std::span<const Command> project_commands();
std::span<const Command> environment_commands();
std::span<const Command> log_commands();
std::span<const Command> hosts_commands();
std::span<const Command> runtime_setup_commands();
std::span<const Command> colima_commands();
std::span<const Command> queue_commands();
std::span<const Command> queue_worker_commands();
std::span<const Command> profiling_commands();
std::span<const Command> tunnel_commands();
std::span<const Command> shell_commands();
std::span<const Command> ai_commands();

}  // namespace harvoke::commands
