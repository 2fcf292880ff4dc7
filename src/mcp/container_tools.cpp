// logs, exec and sql.
#include "mcp/tools.h"

#include "docker.h"
#include "environment.h"
#include "mcp/audit.h"
#include "mcp/container_words.h"
#include "mcp/results.h"
#include "text.h"

namespace harvoke::mcp::tools {

// The lower-cased word picks the branch: a Laravel word reads the project's log entries, any other
// must name a container, whose name is built from the project's prefix. An unknown word throws
// before a log is read or a row recorded.
std::string logs(const HarvokeMcp& handler, const LogsParams& params) {
  const auto project = handler.load_project(params.project_id);
  const uint32_t tail = clamp_log_tail(params.tail);
  const auto source = lower_case_word(params.source);

  std::string answer;
  std::string container;
  if (is_laravel_log_source(source)) {
    answer = log_entries_text(environment::EnvironmentManager::get_logs(project, tail));
    container = "laravel";
  } else {
    const auto target = container_target(source);
    if (!target) throw Error(text::format("Unknown log source '{}'", {source}));
    container = container_name(docker::DockerManager::prefix(project), *target);
    answer = container_logs_text(container, environment::EnvironmentManager::get_docker_logs(container, tail));
  }
  // Recorded after the read, so a read that throws leaves no row. The row keeps the source as the
  // client spelled it.
  record_call(handler, {project.id, "logs", params.source, container});
  return answer;
}

std::string exec(const HarvokeMcp& handler, const ExecParams& params) {
  const auto project = handler.load_project(params.project_id);
  const auto word = lower_case_word(params.target);
  const auto target = container_target(word);
  if (!target) throw Error(text::format("Unknown target '{}'. Use app, queue, or db.", {word}));
  const auto command = text::trim(params.command);
  if (command.empty()) throw Error("command cannot be empty");

  // Opened outside any try: a failure to open ends the call before the command runs. sql opens its
  // store only afterwards, where a failure just loses the row.
  auto store = handler.open_db();
  ExecAuditRow row(store, project.id, command);
  const auto result = environment::EnvironmentManager::exec_command(project, command, *target, false);
  // Not reached when exec_command throws; the row inserted above then stays without container and
  // exit code.
  row.complete(result);
  return json_result(result);
}

std::string sql(const HarvokeMcp& handler, const SqlParams& params) {
  const auto project = handler.load_project(params.project_id);
  // The trimmed statement is what gets tested, run and recorded, so input of blanks alone is
  // refused here.
  const auto statement = text::trim(params.sql);
  if (statement.empty()) throw Error("sql cannot be empty");

  const auto result =
      environment::EnvironmentManager::exec_command(project, statement, models::CommandTarget::Db, params.expanded);
  record_call(handler, {project.id, "sql", statement, result.container, result.exit_code});
  return json_result(result);
}

}  // namespace harvoke::mcp::tools
