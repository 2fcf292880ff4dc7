/*
 * Measures the health of a project's queue and runs the SQL that the measuring and the job lists
 * need. QueueManager::status leads: it finds the connection, looks at the worker containers, has
 * job_counts ask Redis, the jobs table or RabbitMQ, and turns the numbers into one message. SQL
 * goes through run_query, which chooses between the database server's client and PHP in the app
 * container. What is not there yet comes back as empty text and is counted as zero, while other
 * query errors are thrown and turned into zero, or a general message, by the callers here. The
 * readings are taken one after another, so they may be moments apart.
 */
#include "queue_manager.h"

#include <algorithm>

#include "database_clients.h"
#include "dev_settings.h"
#include "docker.h"
#include "docker_secrets.h"
#include "env_file.h"
#include "error.h"
#include "project_services.h"
#include "sql_heredoc.h"
#include "stacks/laravel.h"
#include "text.h"

namespace harvoke::queue_manager {

// strtr with a table replaces in one pass, so a backslash it has just written is not escaped
// again; batch_fields undoes exactly these four pairs. A NULL is written unescaped, which keeps it
// apart from a stored text of backslash and N, whose backslash is doubled.
const char* const kSqliteReader = R"PHP(
try {
  $db = new PDO("sqlite:" . $argv[1], null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
  $escapes = ["\\" => "\\\\", "\t" => "\\t", "\n" => "\\n", "\0" => "\\0"];
  foreach ($db->query($argv[2], PDO::FETCH_NUM) as $row) {
    $values = [];
    foreach ($row as $value) $values[] = $value === null ? "\\N" : strtr((string) $value, $escapes);
    echo implode("\t", $values), "\n";
  }
} catch (Throwable $failure) {
  fwrite(STDERR, $failure->getMessage() . "\n");
  exit(1);
}
)PHP";

namespace {

using docker::DockerManager;
using models::DatabaseType;
using models::Project;

// A running container may still be booting, so status looks for this process before it counts a
// worker as active.
const char* const kWorkerProcess = "artisan queue:work";
// Relative to the project folder in the container, which run_sqlite_query enters first.
const char* const kDefaultSqliteFile = "database/database.sqlite";

bool is_laravel(const Project& project) { return project.stack == models::ProjectStack::Laravel; }

// The client's output; empty when its error says the table or database is not there yet.
std::string client_answer(const process::Output& output, const std::vector<std::string_view>& missing_markers) {
  // Success is judged by the exit status alone; warnings on the error output of a successful
  // client are ignored.
  if (output.success()) return text::lossy_utf8(output.stdout_bytes);
  const std::string error = text::lossy_utf8(output.stderr_bytes);
  // A project whose migrations have not run has no jobs table, which means no jobs rather than a
  // failure.
  for (const auto marker : missing_markers) {
    if (text::contains(error, marker)) return "";
  }
  throw Error(text::trim(error));
}

// Builds a shell line for psql or the MySQL family's client, feeds it the SQL as input and returns
// the rows as text.
std::string run_server_query(const Project& project, const std::string& sql) {
  const std::string container = DockerManager::prefix(project) + "-db";
  // A stopped database answers like an empty one, so a report on a stopped project still works.
  if (!DockerManager::container_running(container)) return "";
  const auto settings = dev_settings::read();
  // User and database name become words of a shell line and are quoted for it; the SQL goes in
  // separately through sql_heredoc::feed.
  const std::string user = text::shell_quote(settings.db_user);
  const std::string database = text::shell_quote(docker::db_name(project));
  // Chooses client, password variable and row format. psql needs ON_ERROR_STOP: without it a
  // failed statement in a script still ends with status 0, and client_answer would take the
  // failure for an empty answer.
  const bool postgres = project.database == DatabaseType::Postgresql;
  // Tab-separated rows without headers; the tab stands literally in the script, as not every
  // container shell reads $'\t'. The MySQL and MariaDB clients send text as UTF-8 whatever
  // the container's locale says.
  const std::string client =
      postgres ? "psql -U " + user + " -d " + database + " -At -F '\t' -P pager=off -v ON_ERROR_STOP=1"
               : database_clients::sql_client_line(project.database) + " -u " + user + " -N -B " + database;
  // The password reaches the client through the exec's environment, never its argument list.
  const docker::EnvVars secrets{{postgres ? "PGPASSWORD" : "MYSQL_PWD", settings.db_password}};
  const auto output =
      docker::exec_with_secrets(container, secrets, {"sh", "-c", sql_heredoc::feed(client, sql)});
  // PostgreSQL writes "does not exist" and the MySQL family "doesn't exist" for a missing table,
  // so both wordings are listed.
  return client_answer(output, {"does not exist", "doesn't exist"});
}

// The app container's PHP reads the SQLite file through PDO: the images carry no sqlite3 program.
std::string run_sqlite_query(const Project& project, const std::string& sql) {
  const std::string container = DockerManager::prefix(project) + "-app";
  if (!DockerManager::container_running(container)) return "";
  // An empty DB_DATABASE counts as unset and leads to the default file.
  std::string file = env_file::project_value(project.path, "DB_DATABASE").value_or("");
  if (file.empty()) file = kDefaultSqliteFile;
  const std::string quoted_file = text::shell_quote(file);
  // A missing file is no queue yet: opening it would create it in the project folder.
  const std::string script =
      text::format("cd {} && if [ -f {} ]; then php -r {} -- {} {}; fi",
                   {is_laravel(project) ? "/var/www/html" : "/app", quoted_file, text::shell_quote(kSqliteReader),
                    quoted_file, text::shell_quote(sql)});
  // When the file is missing, the shell's `if` ends with status 0 and prints nothing, so the
  // answer is empty just as for a missing table.
  return client_answer(DockerManager::exec(container, {"sh", "-c", script}), {"no such table"});
}

// A count query's answer; any failure reads as 0.
uint32_t count_of(const Project& project, const std::string& sql) {
  // Empty output already parses as 0; the catch adds the errors run_query throws, such as a
  // refused login, so that one unreadable count does not end the whole report.
  try {
    return parse_count(run_query(project, sql));
  } catch (const Error&) {
    return 0;
  }
}

// The moment before which a reservation is stuck, in the database's SQL.
std::string stuck_before_sql(DatabaseType database) {
  // database_counts compares with a strict "<", which agrees with set_state: a reservation exactly
  // kStuckSeconds old is not stuck yet.
  const std::string seconds = std::to_string(kStuckSeconds);
  switch (database) {
    case DatabaseType::Postgresql:
    case DatabaseType::Mysql:
    case DatabaseType::Mariadb:
      return unix_now_sql(database) + " - " + seconds;
    case DatabaseType::Sqlite:
    case DatabaseType::None:
      break;
  }
  return "strftime('%s', 'now', '-" + seconds + " seconds')";
}

// Asks redis-cli for one queue's ready, delayed, reserved and stuck counts on one tab-separated
// line; a failing call prints 0. Key names stand in the script as single-quoted words only.
std::string redis_counts_script(const std::string& queue, int64_t now) {
  // The shell function also turns empty or non-digit output into 0, because redis-cli can print an
  // error reply as ordinary output and still end with status 0.
  const std::string list = "queues:" + queue;
  // The order ready, delayed, reserved, stuck is what read_redis_counts expects. A reserved
  // member's score is the time its reservation runs out: with now at 1000 and scores 990 and 1200,
  // reserved is 2 and stuck is 1.
  return "count() { n=$(redis-cli \"$@\" 2>/dev/null) || n=0; case \"$n\" in ''|*[!0-9]*) n=0 ;; esac; "
         "printf '%s' \"$n\"; }\n"
         "printf '%s\\t%s\\t%s\\t%s\\n' \"$(count LLEN " +
         text::shell_quote(list) + ")\" \"$(count ZCARD " + text::shell_quote(list + ":delayed") +
         ")\" \"$(count ZCARD " + text::shell_quote(list + ":reserved") + ")\" \"$(count ZCOUNT " +
         text::shell_quote(list + ":reserved") + " -inf " + std::to_string(now) + ")\"\n";
}

// Adds field by field through add_count, so a total stops at the 32-bit limit instead of wrapping.
void add_counts(JobCounts& total, const JobCounts& more) {
  add_count(total.pending, more.pending);
  add_count(total.processing, more.processing);
  add_count(total.delayed, more.delayed);
  add_count(total.stuck, more.stuck);
}

JobCounts redis_counts(const Project& project) {
  const std::string container = DockerManager::prefix(project) + "-redis";
  if (!project_services::uses_redis(project) || !DockerManager::container_running(container)) return {};
  // One moment for the whole loop, so the queues are judged alike.
  const int64_t now = unix_now();
  JobCounts counts;
  try {
    // Sums over the configured queue names, while the Redis job list shows the default queue
    // alone; the totals can therefore exceed what is listed.
    for (const auto& queue : project.configured_queue_names()) {
      const auto output = DockerManager::exec(container, {"sh", "-c", redis_counts_script(queue, now)});
      add_counts(counts, read_redis_counts(text::lossy_utf8(output.stdout_bytes)));
    }
  } catch (const Error&) {
    // A failure part way drops the sums gathered so far, so a partial total is not shown as the
    // whole.
    return {};
  }
  return counts;
}

// Counts rows of the jobs table whatever their queue name, so jobs in a queue nobody listens to
// are included; unlistened_message relies on that to explain them. Each count is a query of its
// own and falls back to 0 alone.
JobCounts database_counts(const Project& project) {
  const std::string now = unix_now_sql(project.database);
  JobCounts counts;
  const std::string waiting = "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at ";
  counts.pending = count_of(project, waiting + "<= " + now + ";");
  counts.delayed = count_of(project, waiting + "> " + now + ";");
  counts.processing = count_of(project, "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL;");
  // Stuck jobs are a part of the processing ones, not a group beside them.
  counts.stuck = count_of(project, "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL AND reserved_at < " +
                                       stuck_before_sql(project.database) + ";");
  return counts;
}

JobCounts rabbitmq_counts(const Project& project) {
  const std::string container = DockerManager::prefix(project) + "-rabbitmq";
  if (!DockerManager::container_running(container)) return {};
  try {
    // The -q switch keeps rabbitmqctl's informational lines out of the output, which has to parse
    // as one JSON array. Delayed and stuck counts stay 0 on this path.
    const auto output = DockerManager::exec(container, {"rabbitmqctl", "-q", "list_queues", "name", "messages_ready",
                                                        "messages_unacknowledged", "--formatter", "json"});
    return read_rabbitmq_counts(text::lossy_utf8(output.stdout_bytes));
  } catch (const Error&) {
    return {};
  }
}

// "sync" runs jobs at once and stores none, so it has zero counts; a connection not named here
// gets the same answer.
JobCounts job_counts(const Project& project, const std::string& connection) {
  if (connection == "redis") return redis_counts(project);
  if (connection == "database") return database_counts(project);
  if (connection == "rabbitmq") return rabbitmq_counts(project);
  return {};
}

// Why running workers leave waiting jobs alone: queue names no worker listens to, if any.
std::string unlistened_message(const Project& project) {
  const std::string fallback = "Queues are running but have not picked up waiting jobs — try Restart.";
  std::string output;
  try {
    // Uses the same waiting condition as the pending count. With a Redis or RabbitMQ connection
    // the jobs table normally holds nothing, so the fallback message is returned.
    output = run_query(project, "SELECT DISTINCT queue FROM jobs WHERE reserved_at IS NULL AND available_at <= " +
                                    unix_now_sql(project.database) + ";");
  } catch (const Error&) {
    return fallback;
  }
  const auto configured = project.configured_queue_names();
  std::vector<std::string> unlistened;
  for (const auto& line : text::split_lines(output)) {
    std::string name = text::trim(line);
    // With "default" and "mail" configured and jobs waiting in "mail" and "reports", "reports"
    // alone is named.
    if (!name.empty() && std::find(configured.begin(), configured.end(), name) == configured.end()) {
      unlistened.push_back(std::move(name));
    }
  }
  if (unlistened.empty()) return fallback;
  return text::format(
      "Pending jobs use queue name(s) [{}] but no queue listens on them (configured: {}). Update queue config and "
      "restart.",
      {text::join(unlistened, ", "), project.worker_queues_label()});
}

}  // namespace

// The .env value wins over the project's queue type because Laravel itself follows it: a Redis
// project whose .env says "database" is counted in the jobs table.
std::string queue_connection(const Project& project) {
  if (auto value = stacks::laravel::env_driver_value(project.path, "QUEUE_CONNECTION", "QUEUE_DRIVER")) return *value;
  switch (project.queue) {
    case models::QueueType::Redis:
      return "redis";
    case models::QueueType::Database:
      return "database";
    case models::QueueType::Rabbitmq:
      return "rabbitmq";
    case models::QueueType::None:
      break;
  }
  return "sync";
}

std::string default_queue_name(const std::string& project_path) {
  if (auto name = env_file::project_value(project_path, "REDIS_QUEUE")) return *name;
  if (auto name = env_file::project_value(project_path, "QUEUE_NAME")) return *name;
  return "default";
}

// The order matters: a database server is asked for Laravel projects alone, SQLite for any stack,
// and what remains gets empty text, which callers read as no rows.
std::string run_query(const Project& project, const std::string& sql) {
  if (is_laravel(project) && project_services::uses_database_server(project)) return run_server_query(project, sql);
  if (project.database == DatabaseType::Sqlite) return run_sqlite_query(project, sql);
  return "";
}

// Yields whole seconds, like the time columns it is compared with. PostgreSQL's epoch carries a
// fraction, hence the cast to bigint.
std::string unix_now_sql(DatabaseType database) {
  switch (database) {
    case DatabaseType::Postgresql:
      return "EXTRACT(EPOCH FROM NOW())::bigint";
    case DatabaseType::Mysql:
    case DatabaseType::Mariadb:
      return "UNIX_TIMESTAMP()";
    case DatabaseType::Sqlite:
    case DatabaseType::None:
      break;
  }
  // strftime answers text; compared with a column declared as an integer, SQLite converts it to a
  // number first.
  return "strftime('%s', 'now')";
}

models::QueueStatus QueueManager::status(const Project& project) {
  if (!is_laravel(project) || project.queue == models::QueueType::None) {
    throw Error("This project has no queue configured.");
  }
  models::QueueStatus status;
  const uint32_t desired = project.normalized_queue_worker_count();
  const std::string first_worker = stacks::laravel::worker_container_name(project, 1);
  // With three workers wanted, the label is the first worker's name followed by "…3"; it is for
  // display and names no real container.
  status.worker_container = desired == 1 ? first_worker : first_worker + "…" + std::to_string(desired);
  status.connection = queue_connection(project);
  status.worker_queues = project.worker_queues_label();

  uint32_t running = 0;
  uint32_t active = 0;
  // The legacy container is looked at too, so a project still running it is not reported as
  // stopped.
  std::vector<std::string> workers{stacks::laravel::legacy_worker_container_name(project)};
  for (uint32_t number = 1; number <= desired; ++number) {
    workers.push_back(stacks::laravel::worker_container_name(project, number));
  }
  for (const auto& worker : workers) {
    // The process is looked for in running containers alone, so `active` cannot exceed `running`.
    if (!DockerManager::container_running(worker)) continue;
    ++running;
    if (DockerManager::container_process_running(worker, kWorkerProcess)) ++active;
  }
  // Compared with ">=" because the legacy worker can come on top: two wanted workers and the
  // legacy one make 3.
  const bool all_active = active >= desired && running >= desired;

  const JobCounts counts = job_counts(project, status.connection);
  const uint32_t failed = count_of(project, "SELECT COUNT(*) FROM failed_jobs;");
  // Both counts can stand at the 32-bit limit, so the sum is made in 64 bits.
  const uint64_t waiting = static_cast<uint64_t>(counts.pending) + counts.delayed;

  // The first matching case wins, so stuck jobs are reported even when no worker runs. With 2 of 3
  // workers active and 5 jobs waiting the second case answers; a healthy queue matches none and
  // leaves the message unset.
  if (counts.stuck > 0) {
    status.message = text::format("{} job(s) look stuck — a queue container may have crashed or timed out.",
                                  {std::to_string(counts.stuck)});
  } else if (running > 0 && active < desired && waiting > 0) {
    status.message = text::format("{}/{} queues are active — they may still be booting. Try Restart.",
                                  {std::to_string(active), std::to_string(desired)});
  } else if (running > 0 && all_active && counts.pending > 0 && counts.processing == 0) {
    // Busy workers explain waiting jobs, so this case needs nothing to be in processing.
    status.message = unlistened_message(project);
  } else if (running == 0) {
    status.message = waiting > 0 ? "Queues are stopped but jobs are waiting." : "Queues are not running.";
  }

  status.worker_running = running > 0;
  // Active means the full wanted number is working, whereas worker_running is already true for a
  // single container.
  status.worker_active = all_active;
  status.worker_desired_count = desired;
  status.worker_running_count = running;
  status.worker_active_count = active;
  status.pending_count = counts.pending;
  status.processing_count = counts.processing;
  status.delayed_count = counts.delayed;
  status.stuck_count = counts.stuck;
  status.failed_count = failed;
  return status;
}

}  // namespace harvoke::queue_manager
