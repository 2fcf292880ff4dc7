/*
 * Runs a Laravel project's queue workers as docker containers, one for each worker number from 1
 * upward. A full start migrates the database, checks the tables that the database drivers need,
 * replaces the containers and then polls until they hold steady. Reconciling is the lighter path:
 * it stops containers above the wanted count, respawns those whose worker process is gone and
 * leaves the rest running. No state is kept here between calls; the container names, built from
 * the project prefix and the number, tie starting, checking and stopping together.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "database_clients.h"
#include "dev_settings.h"
#include "docker.h"
#include "docker_install.h"
#include "docker_secrets.h"
#include "project_services.h"
#include "queue_manager.h"
#include "sleeper.h"
#include "sql_quote.h"
#include "stacks/laravel.h"
#include "text.h"

namespace harvoke::stacks::laravel {

namespace {

using docker::DockerManager;

// Reconciling sweeps the numbers 1 to 16, so it would not stop a container numbered 17. Keep this
// at least as large as the highest worker count a project can have.
constexpr uint32_t kMaxWorkers = 16;
// Twenty passes with a 2-second pause before each but the first give 38 seconds of sleep plus the
// time of the docker calls. The timeout message in wait_for_queue_workers states its 40 seconds as
// fixed text, so change them together.
constexpr int kWaitPasses = 20;
constexpr std::chrono::seconds kWaitPause{2};
// Has to stay part of the command line that spawn_queue_worker_container starts, or running
// workers are taken for dead.
const char* const kWorkerProcess = "artisan queue:work";

// The tables the framework's database drivers need, in the order they are reported.
std::vector<std::string> required_queue_tables(const models::Project& project) {
  std::vector<std::string> tables;
  // The cache store matters to a worker too: queue:work reads it between jobs to see whether a
  // restart was asked for.
  if (env_driver_value(project.path, "CACHE_STORE", "CACHE_DRIVER") == "database") tables.emplace_back("cache");
  if (env_driver_value(project.path, "QUEUE_CONNECTION", "QUEUE_DRIVER") == "database") tables.emplace_back("jobs");
  return tables;
}

// Fails unless the project database holds every table its queue and cache drivers need.
void check_queue_tables(const models::Project& project) {
  const auto required = required_queue_tables(project);
  if (required.empty() || project.stack != models::ProjectStack::Laravel ||
      !project_services::uses_database_server(project)) {
    return;
  }
  const std::string container = DockerManager::prefix(project) + "-db";
  if (!DockerManager::container_exists(container)) throw Error("Database container is not available for queue setup.");

  // The names come from a fixed list of plain words, so the same literals serve the query for
  // either kind of database.
  std::vector<std::string> quoted;
  for (const auto& table : required) quoted.push_back(sql_quote::postgres_literal(table));
  const std::string names = text::join(quoted, ", ");
  const std::string database = docker::db_name(project);
  // A PostgreSQL connection sees the tables of its own database, so filtering by schema is enough.
  // MySQL's information_schema spans databases, so there the project's database must be named or
  // another one's "jobs" table would count.
  const std::string query =
      project.database == models::DatabaseType::Postgresql
          ? "SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND tablename IN (" + names + ");"
          : "SELECT table_name FROM information_schema.tables WHERE table_schema = " + sql_quote::mysql_literal(database) +
                " AND table_name IN (" + names + ");";

  const auto settings = dev_settings::read();
  // The script holds just this quoted variable reference. The shell in the container expands it to
  // one argument, so the quotes inside the query need no second layer of escaping.
  const std::string sql = "\"$" + std::string(docker::kSqlVariable) + "\"";
  const std::string user = text::shell_quote(settings.db_user);
  const bool postgres = project.database == models::DatabaseType::Postgresql;
  // -At and -N leave out the column headings, so the output is bare table names, one on each line,
  // as the parsing below expects.
  const std::string script =
      postgres ? text::format("psql -U {} -d {} -At -c {}", {user, text::shell_quote(database), sql})
               : text::format("{} -u {} -N -D {} -e {}", {database_clients::sql_client_line(project.database), user,
                                                          text::shell_quote(database), sql});
  const auto output = docker::exec_with_secrets(
      container, {{postgres ? "PGPASSWORD" : "MYSQL_PWD", settings.db_password}, {std::string(docker::kSqlVariable), query}},
      {"sh", "-c", script});
  if (!output.success()) throw Error("Could not verify queue database tables: " + command_output(output));

  std::vector<std::string> existing;
  for (const auto& line : text::split_lines(text::lossy_utf8(output.stdout_bytes))) {
    if (std::string table = text::trim(line); !table.empty()) existing.push_back(std::move(table));
  }
  std::vector<std::string> missing;
  // Walking the required list keeps its order in the message: if the query returns just "jobs"
  // while both are needed, the error names "cache".
  for (const auto& table : required) {
    if (std::find(existing.begin(), existing.end(), table) == existing.end()) missing.push_back(table);
  }
  if (!missing.empty()) {
    throw Error("Missing database table(s): " + text::join(missing, ", ") +
                ". Run migrations before starting the queue worker.");
  }
}

// The worker container's last 60 output lines, or why they could not be read.
std::string recent_logs(const std::string& name) {
  // Called while another error's text is being built. An Error thrown from here would replace the
  // startup failure that is being reported.
  try {
    return command_output(DockerManager::run({"logs", "--tail", "60", name}));
  } catch (const Error& error) {
    return error.message();
  }
}

}  // namespace

// The terminal code builds the name of worker 1 by itself as "{prefix}-queue-1", so a change of
// this pattern has to be made there as well.
std::string worker_container_name(const models::Project& project, uint32_t number) {
  return DockerManager::prefix(project) + "-queue-" + std::to_string(number);
}

std::string legacy_worker_container_name(const models::Project& project) {
  return DockerManager::prefix(project) + "-queue";
}

// Migrations go first so that the tables they create are there for the check. Containers numbered
// above the count are left alone here; reconcile_queue_workers stops those.
void start_queue_workers(const models::Project& project) {
  run_setup_command(project, "php artisan migrate --force");
  check_queue_tables(project);
  ensure_php_extensions(app_container_name(project));
  const uint32_t count = project.normalized_queue_worker_count();
  DockerManager::stop_container(legacy_worker_container_name(project));
  for (uint32_t number = 1; number <= count; ++number) spawn_queue_worker_container(project, number);
  wait_for_queue_workers(project, count);
}

// Replaces the container of this number, since docker refuses a second one under the same name.
// The run is detached, so success means that the container started, not that the worker can work;
// wait_for_queue_workers finds that out.
void spawn_queue_worker_container(const models::Project& project, uint32_t number) {
  const std::string name = worker_container_name(project, number);
  DockerManager::stop_container(name);

  // Connection and queue list each stay one shell word, whatever .env or the worker list hold.
  const std::string worker = "exec php artisan queue:work " + text::shell_quote(queue_manager::queue_connection(project)) +
                             " --queue=" + text::shell_quote(project.queues_for_worker(number)) +
                             " --tries=3 --sleep=1 --timeout=300 -v";
  process::Command command = docker_install::DockerInstall::docker_command();
  command.args.insert(command.args.end(),
                      {"run", "-d", "--restart", "unless-stopped", "--name", name, "--network",
                       DockerManager::network_name(project), "--label", "harvoke=true", "-v",
                       project.path + ":/var/www/html", "-w", "/var/www/html"});
  // Docker options have to stand before the image name; what follows the image goes to the sh
  // entrypoint. The "exec" in the worker command then puts php in the shell's place, so the
  // worker's end is the container's end and the restart policy acts on it.
  append_runtime_env(command, project);
  command.args.insert(command.args.end(),
                      {"--entrypoint", "sh", "serversideup/php:" + project.php_version + "-cli", "-c", worker});

  process::Output output;
  try {
    output = process::run(command);
  } catch (const process::StartError& error) {
    throw Error(error.reason());
  }
  if (!output.success()) {
    throw Error("Failed to start queue worker " + std::to_string(number) + ": " + command_output(output));
  }
}

void wait_for_queue_workers(const models::Project& project, uint32_t count) {
  // With no workers the loop would find nothing wrong and return after one needless pause.
  if (count == 0) return;
  // A worker that cannot work (its broker is unreachable, say) runs for a moment, ends and is
  // run again by docker: restarts since the wait began fail it, and a start counts only once
  // every worker has kept its process through a whole pause.
  std::vector<std::optional<uint32_t>> first_restarts(count);
  bool all_working_before = false;
  for (int pass = 0; pass < kWaitPasses; ++pass) {
    if (pass != 0) sleeper::sleep_for(kWaitPause);
    bool all_working = true;
    for (uint32_t number = 1; number <= count; ++number) {
      const std::string name = worker_container_name(project, number);
      // A container that is gone fails at once; one whose process is not up yet is waited for.
      if (!DockerManager::container_running(name)) {
        throw Error("Queue worker container stopped during startup. Recent logs:\n" + recent_logs(name));
      }
      const auto restarts = DockerManager::container_restarts(name);
      // Worker numbers start at 1, slots at 0. The first pass sets the baseline, so a container
      // that had already restarted 5 times passes at 5 and fails at 6.
      auto& first = first_restarts[number - 1];
      if (!first) first = restarts.count;
      if (restarts.restarting || restarts.count > *first) {
        throw Error("Queue worker " + std::to_string(number) + " keeps restarting. Recent logs:\n" + recent_logs(name));
      }
      if (!DockerManager::process_running_in(name, kWorkerProcess)) all_working = false;
    }
    // Two good passes in a row are needed. If all processes are up on passes 3 and 4, this returns
    // on pass 4; if one is missing on pass 4, the earliest return is pass 6.
    if (all_working && all_working_before) return;
    all_working_before = all_working;
  }
  throw Error("Queue workers did not all start within 40 seconds. Recent logs from worker 1:\n" +
              recent_logs(worker_container_name(project, 1)));
}

// With a count of 3, workers 1 to 3 are kept or respawned and 4 to 16 are stopped. Migrations and
// the table check are not run on this path.
void reconcile_queue_workers(const models::Project& project) {
  const uint32_t count = project.normalized_queue_worker_count();
  DockerManager::stop_container(legacy_worker_container_name(project));
  for (uint32_t number = 1; number <= kMaxWorkers; ++number) {
    const std::string name = worker_container_name(project, number);
    if (number > count) {
      DockerManager::stop_container(name);
    } else if (!DockerManager::container_process_running(name, kWorkerProcess)) {
      spawn_queue_worker_container(project, number);
    }
  }
  // Untouched workers are waited for as well, so even a call that changes nothing sleeps through
  // one pause. With a count of 0 nothing is left running and the wait is skipped.
  if (any_queue_workers_running(project)) wait_for_queue_workers(project, count);
}

// Looks at containers, not at the worker process inside, so one whose worker is still starting
// counts. Numbers above the current count are not looked at.
bool any_queue_workers_running(const models::Project& project) {
  if (DockerManager::container_running(legacy_worker_container_name(project))) return true;
  const uint32_t count = project.normalized_queue_worker_count();
  for (uint32_t number = 1; number <= count; ++number) {
    if (DockerManager::container_running(worker_container_name(project, number))) return true;
  }
  return false;
}

}  // namespace harvoke::stacks::laravel
