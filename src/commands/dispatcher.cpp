/*
 * Joins the groups' command lists into one name-to-command map on the first dispatch, then answers
 * each call by an exact lookup in it. The map holds pointers into the groups' own tables and
 * copies no command, so those tables must outlive it.
 */
#include "commands/dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "commands/command_groups.h"

namespace harvoke::commands {

namespace {

using CommandTable = std::unordered_map<std::string_view, const Command*>;

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable by_name;
    for (const auto group : {
             project_commands(),
             environment_commands(),
             log_commands(),
             hosts_commands(),
             runtime_setup_commands(),
             colima_commands(),
             queue_commands(),
             queue_worker_commands(),
             profiling_commands(),
             tunnel_commands(),
             shell_commands(),
             ai_commands(),
         }) {
      for (const Command& command : group) {
        // emplace keeps the entry already there and answers false, so a second command with the
        // same name ends the program at the first dispatch instead of being left out unnoticed.
        if (!by_name.emplace(command.name, &command).second) {
          std::fprintf(stderr, "command `%.*s` is registered twice\n", static_cast<int>(command.name.size()),
                       command.name.data());
          std::abort();
        }
      }
    }
    return by_name;
  }();
  return table;
}

}  // namespace

bool dispatch_command(AppState& state, Invocation invocation) {
  const auto& table = command_table();
  const auto found = table.find(invocation.name);
  if (found == table.end()) return false;
  found->second->run(state, std::move(invocation));
  return true;
}

}  // namespace harvoke::commands
