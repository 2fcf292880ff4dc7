// Commands over SPX profiling of a project's web requests and SQL queries. Each finds the
// project and runs one profiling operation on the blocking pool; none writes the project row.
#include <string>

#include "commands/command_groups.h"
#include "commands/project_access.h"
#include "profiling.h"

namespace harvoke::commands {

namespace {

using profiling::ProfilingManager;

models::ProfilingStatus get_profiling_status(AppState& state, const std::string& id) {
  return with_project(state, id, ProfilingManager::build_status);
}

models::ProfilingStatus enable_profiling(AppState& state, const std::string& id) {
  return with_project(state, id, ProfilingManager::enable);
}

models::ProfilingStatus disable_profiling(AppState& state, const std::string& id) {
  return with_project(state, id, ProfilingManager::disable);
}

models::ProfilingReportList list_profiling_reports(AppState& state, const std::string& id) {
  return {with_project(state, id, ProfilingManager::list_reports)};
}

models::ProfilingQueryList list_profiling_queries(AppState& state, const std::string& id) {
  return {with_project(state, id, ProfilingManager::list_queries)};
}

}  // namespace

std::span<const Command> profiling_commands() {
  static const Command commands[] = {
      async_command("get_profiling_status", get_profiling_status, "id"),
      async_command("enable_profiling", enable_profiling, "id"),
      async_command("disable_profiling", disable_profiling, "id"),
      async_command("list_profiling_reports", list_profiling_reports, "id"),
      async_command("list_profiling_queries", list_profiling_queries, "id"),
  };
  return commands;
}

}  // namespace harvoke::commands
