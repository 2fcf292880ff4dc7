// Commands over the stored projects.
#include <optional>
#include <string>

#include "commands/command_groups.h"
#include "commands/project_access.h"
#include "db.h"
#include "text.h"

namespace harvoke::commands {

namespace {

std::optional<models::Project> get_project(AppState& state, std::string id) {
  return state.db.with([&](db::Database& db) { return db.get_project(id); });
}

// The file test runs under the lock, like the read.
bool project_has_frontend(AppState& state, std::string id) {
  return state.db.with([&](db::Database& db) {
    const auto project = db.get_project(id);
    if (!project) throw Error(kProjectNotFound);
    return models::Project::detect_frontend(project->path, project->stack);
  });
}

models::Project update_project_dev_command(AppState& state, std::string id, std::string dev_command) {
  const std::string trimmed = text::trim(dev_command);
  if (trimmed.empty()) throw Error("Dev command cannot be empty.");
  models::Project project = find_project(state, id);
  project.dev_command = trimmed;
  project.updated_at = db::now_iso();
  save_project(state, project);
  return project;
}

}  // namespace

std::span<const Command> project_commands() {
  static const Command commands[] = {
      sync_command("get_project", get_project, "id"),
      sync_command("project_has_frontend", project_has_frontend, "id"),
      async_command("update_project_dev_command", update_project_dev_command, "id", "devCommand"),
  };
  return commands;
}

}  // namespace harvoke::commands
