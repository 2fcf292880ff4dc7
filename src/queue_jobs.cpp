// The job lists of QueueManager: waiting, running and delayed jobs, and failed jobs.
#include "docker.h"
#include "project_services.h"
#include "queue_manager.h"
#include "text.h"

namespace harvoke::queue_manager {

namespace {

using docker::DockerManager;
using models::DatabaseType;
using models::Project;

// Gate for both public lists: another stack, or a project without a queue, gets empty lists before
// a container is asked.
bool has_queue(const Project& project) {
  return project.stack == models::ProjectStack::Laravel && project.queue != models::QueueType::None;
}

// Prints the three marked sections of one queue: list elements, then set members each followed
// by its score, elements 0 to `last`. Key names stand in the script as single-quoted words only.
std::string redis_listing_script(const std::string& queue, uint32_t last) {
  // For a queue named "default" the keys are queues:default, queues:default:delayed and
  // queues:default:reserved, as Laravel's Redis driver lays them out.
  const std::string list = "queues:" + queue;
  // Redis counts both ends of a range, so `last` is one below the number wanted: 0 to 49 asks for
  // 50 elements.
  const std::string range = " 0 " + std::to_string(last);
  return "echo __PENDING__\n"
         "redis-cli LRANGE " + text::shell_quote(list) + range + " 2>/dev/null\n"
         "echo __DELAYED__\n"
         "redis-cli ZRANGE " + text::shell_quote(list + ":delayed") + range + " WITHSCORES 2>/dev/null\n"
         "echo __RESERVED__\n"
         "redis-cli ZRANGE " + text::shell_quote(list + ":reserved") + range + " WITHSCORES 2>/dev/null\n";
}

models::QueueJobLists redis_jobs(const Project& project, uint32_t limit) {
  const std::string container = DockerManager::prefix(project) + "-redis";
  // A stopped container is answered with empty lists here, as an exec into it could not work.
  if (!project_services::uses_redis(project) || !DockerManager::container_running(container)) return {};
  const std::string queue = default_queue_name(project.path);
  const auto output =
      DockerManager::exec(container, {"sh", "-c", redis_listing_script(queue, limit == 0 ? 0 : limit - 1)});
  // The script drops redis-cli's error output but still prints its markers, so a failing call
  // leaves just its own section empty.
  return read_redis_listing(text::lossy_utf8(output.stdout_bytes), queue, unix_now());
}

// COALESCE(cut(column, count), '') in the database's dialect.
std::string cut(DatabaseType database, const std::string& column, int count) {
  // A project without a database falls to the SQLite form. For SQLite, cut(..., "payload", 4000)
  // gives COALESCE(substr(payload, 1, 4000), ''), as substr counts from 1.
  const bool server = database == DatabaseType::Postgresql || database == DatabaseType::Mysql ||
                      database == DatabaseType::Mariadb;
  const std::string length = std::to_string(count);
  return server ? "COALESCE(LEFT(" + column + ", " + length + "), '')"
                : "COALESCE(substr(" + column + ", 1, " + length + "), '')";
}

}  // namespace

// The condition enters the WHERE clause as it stands, so a caller must build it from SQL of its
// own and quote any value in it.
std::vector<models::QueueJob> list_database_jobs_where(const Project& project, const std::string& condition,
                                                       uint32_t limit) {
  // Read once, so that the rows of one answer are judged stuck or delayed against the same moment.
  const int64_t now = unix_now();
  const bool postgres = project.database == DatabaseType::Postgresql;
  // The payload must stay the last column: read_batch_job takes whatever follows the sixth field
  // as payload. A cut payload may no longer be valid JSON, which extract_job_class allows for by
  // searching the text.
  const std::string payload = cut(project.database, "payload", 4000);
  // PostgreSQL writes each row as one JSON object, so payloads with line breaks stay on one line.
  const std::string columns =
      postgres ? "json_build_object( 'id', id, 'queue', queue, 'attempts', attempts, 'available_at', available_at, "
                 "'created_at', created_at, 'reserved_at', reserved_at, 'payload', " + payload + " )::text"
               : "id, queue, attempts, available_at, created_at, reserved_at, " + payload;
  const std::string sql = "SELECT " + columns + " FROM jobs WHERE " + condition + " ORDER BY id ASC LIMIT " +
                          std::to_string(limit) + ";";
  // The flag must match the columns chosen above, as it decides whether a row is read as JSON or
  // as tab-separated fields.
  return read_job_rows(run_query(project, sql), postgres, now);
}

models::QueueJobLists QueueManager::list_jobs(const Project& project, uint32_t limit) {
  if (!has_queue(project)) return {};
  const std::string connection = queue_connection(project);
  // Redis and the jobs table are the two storages listed here; other connections, RabbitMQ among
  // them, get empty lists although status can count RabbitMQ's messages.
  if (connection == "redis") return redis_jobs(project, limit);
  if (connection != "database") return {};
  const std::string now = unix_now_sql(project.database);
  models::QueueJobLists lists;
  // The three conditions do not overlap, and each list gets its own limit. They run as separate
  // queries, so a job taken by a worker in between can show up in two lists.
  lists.pending = list_database_jobs_where(project, "reserved_at IS NULL AND available_at <= " + now, limit);
  lists.processing = list_database_jobs_where(project, "reserved_at IS NOT NULL", limit);
  lists.delayed = list_database_jobs_where(project, "reserved_at IS NULL AND available_at > " + now, limit);
  return lists;
}

// The connection is not asked for: failed jobs are looked up in the project's database even when
// the waiting ones live in Redis.
std::vector<models::FailedJob> QueueManager::list_failed(const Project& project, uint32_t limit) {
  if (!has_queue(project)) return {};
  const bool postgres = project.database == DatabaseType::Postgresql;
  const std::string payload = cut(project.database, "payload", 4000);
  const std::string exception = cut(project.database, "exception", 500);
  // The plain column order is the one read_batch_failed indexes: payload at 4, exception at 5,
  // failed_at at 6.
  const std::string columns =
      postgres ? "json_build_object( 'id', id, 'uuid', uuid, 'connection', connection, 'queue', queue, 'payload', " +
                     payload + ", 'exception', " + exception + ", 'failed_at', failed_at )::text"
               : "id, uuid, connection, queue, " + payload + ", " + exception + ", failed_at";
  const std::string sql =
      "SELECT " + columns + " FROM failed_jobs ORDER BY failed_at DESC LIMIT " + std::to_string(limit) + ";";
  return read_failed_rows(run_query(project, sql), postgres);
}

}  // namespace harvoke::queue_manager
