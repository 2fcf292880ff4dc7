/*
 * Reads and rewrites project rows in separate lock scopes, so a change stored between find_project
 * and save_project is overwritten by the later save.
 */
#include "commands/project_access.h"

namespace harvoke::commands {

models::Project find_project(AppState& state, const std::string& id) {
  auto project = state.db.with([&](db::Database& db) { return db.get_project(id); });
  if (!project) throw Error(kProjectNotFound);
  return std::move(*project);
}

void save_project(AppState& state, const models::Project& project) {
  state.db.with([&](db::Database& db) { db.update_project(project); });
}

}  // namespace harvoke::commands
