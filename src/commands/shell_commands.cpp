// Commands that open outside applications for the user: a shell in one of a project's
// containers, and a folder in a code editor. None of them touches the database but the lookup.
#include <optional>
#include <string>
#include <vector>

#include "commands/command_groups.h"
#include "commands/project_access.h"
#include "ides.h"
#include "terminal.h"

namespace harvoke::commands {

namespace {

using ides::IdeManager;
using terminal::TerminalManager;

// A container named by the interface wins over the target role.
void open_container_shell(AppState& state, const std::string& id, std::optional<models::CommandTarget> target,
                          const std::optional<std::string>& container_name) {
  with_project(state, id, [&](const models::Project& project) {
    if (container_name) {
      TerminalManager::open_named_container_shell(project, *container_name);
    } else {
      TerminalManager::open_container_shell(project, target.value_or(models::CommandTarget::App));
    }
  });
}

std::vector<models::InstalledIde> list_installed_ides(AppState&) { return IdeManager::installed_ides(); }

// Any folder is accepted: no project is looked up.
void open_project_in_ide(AppState&, const std::string& project_path, const std::string& ide_id) {
  tasks::run_blocking_result([&] { IdeManager::open_project(ide_id, project_path); });
}

}  // namespace

std::span<const Command> shell_commands() {
  static const Command commands[] = {
      async_command("open_container_shell", open_container_shell, "id", "target", "containerName"),
      sync_command("list_installed_ides", list_installed_ides),
      async_command("open_project_in_ide", open_project_in_ide, "projectPath", "ideId"),
  };
  return commands;
}

}  // namespace harvoke::commands
