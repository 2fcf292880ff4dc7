// Commands that read a project's logs and the build and install logs, and the console's one
// command in a project's containers. None of them writes to the database.
#include <optional>
#include <string>
#include <vector>

#include "commands/command_groups.h"
#include "commands/project_access.h"
#include "environment.h"
#include "environment_log.h"
#include "install_log.h"
#include "text.h"

namespace harvoke::commands {

namespace {

using environment::EnvironmentManager;

constexpr uint32_t kDefaultAppLogTail = 100;
constexpr uint32_t kDefaultEnvironmentLogTail = 200;
constexpr uint32_t kDefaultInstallLogTail = 100;

std::vector<models::LogEntry> get_logs(AppState& state, const std::string& id, std::optional<uint32_t> tail) {
  const uint32_t count = tail.value_or(kDefaultAppLogTail);
  return with_project(state, id, [count](const models::Project& project) {
    return EnvironmentManager::get_logs(project, count);
  });
}

models::ExecResult run_project_command(AppState& state, const std::string& id, const std::string& command,
                                       std::optional<models::CommandTarget> target, std::optional<bool> db_expanded) {
  // Checked before the lookup, so a blank command gets this answer whatever the id.
  const std::string trimmed = text::trim(command);
  if (trimmed.empty()) throw Error("Command cannot be empty");
  return with_project(state, id, [&](const models::Project& project) {
    return EnvironmentManager::exec_command(project, trimmed, target.value_or(models::CommandTarget::App),
                                            db_expanded.value_or(false));
  });
}

std::vector<std::string> get_environment_log(AppState&, std::optional<uint32_t> tail) {
  return environment_log::EnvironmentLog::tail(tail.value_or(kDefaultEnvironmentLogTail));
}

std::vector<std::string> get_install_log(AppState&, std::optional<uint32_t> tail) {
  return install_log::InstallLog::tail(tail.value_or(kDefaultInstallLogTail));
}

}  // namespace

std::span<const Command> log_commands() {
  static const Command commands[] = {
      async_command("get_logs", get_logs, "id", "tail"),
      async_command("run_project_command", run_project_command, "id", "command", "target", "dbExpanded"),
      sync_command("get_environment_log", get_environment_log, "tail"),
      sync_command("get_install_log", get_install_log, "tail"),
  };
  return commands;
}

}  // namespace harvoke::commands
