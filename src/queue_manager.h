// Laravel queues of a project, seen from outside: the health report, the job lists, and the
// worker and artisan operations that change them. Every storage is read with its own client
// inside the project's containers; nothing is kept between calls.
//
// Inspections never fail for a container, table or file that is not there yet: they answer
// zero counts and empty lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models.h"
#include "queue_rows.h"

namespace harvoke::queue_manager {

// The project's queue connection: QUEUE_CONNECTION, else QUEUE_DRIVER of its .env in lower
// case; without either, the one its queue type implies ("redis", "database", "rabbitmq", or
// "sync" for none).
std::string queue_connection(const models::Project& project);

// REDIS_QUEUE, else QUEUE_NAME of the folder's .env, else "default".
std::string default_queue_name(const std::string& project_path);

// Runs one SQL text with the project database's own client and answers its output (tab
// separated, no header; the batch form of batch_fields except on PostgreSQL). Empty when the database container is not running, the table or
// database does not exist yet, or the project has no database the queue can use. Throws
// Error with the client's error output, docker's "Failed to run docker {}", or the refusal of
// an SQL text holding a line "HARVOKE_SQL" alone.
std::string run_query(const models::Project& project, const std::string& sql);

// The PHP program that reads a SQLite project's rows in its app container (whose image has PHP
// with PDO but no sqlite3 program), run as "php -r" with the database file and the SQL text as
// its arguments. It prints the rows in the MySQL client's batch form, NULL as \N (read back
// with batch_fields), and a failure's message on the error output with exit status 1.
extern const char* const kSqliteReader;

// The database's SQL expression for the current Unix time.
std::string unix_now_sql(models::DatabaseType database);

// Jobs of the jobs table matching an SQL condition, oldest id first, with their states.
std::vector<models::QueueJob> list_database_jobs_where(const models::Project& project, const std::string& condition,
                                                       uint32_t limit);

class QueueManager {
 public:
  // Throws Error "This project has no queue configured." for a JavaScript project or a project
  // without a queue; every other failure reads as zero.
  static models::QueueStatus status(const models::Project& project);

  // Pending, processing and delayed jobs, at most `limit` of each.
  static models::QueueJobLists list_jobs(const models::Project& project, uint32_t limit);
  // Failed jobs, latest failure first.
  static std::vector<models::FailedJob> list_failed(const models::Project& project, uint32_t limit);

  // Removes the legacy worker and every numbered worker container 1 to 16 that exists; never fails.
  static void stop_worker(const models::Project& project);

  // Laravel's queue commands in the app container. A command that ran and failed is a result;
  // one that could not run throws Error "Failed to run {command}" above the cause.
  static models::ExecResult retry_failed(const models::Project& project, const std::optional<std::string>& uuid);
  static models::ExecResult forget_failed(const models::Project& project, const std::string& uuid);
  static models::ExecResult flush_failed(const models::Project& project);
  static models::ExecResult signal_restart(const models::Project& project);
  // Clears the waiting jobs of the project's connection and default queue.
  static models::ExecResult clear_pending_jobs(const models::Project& project);
};

}  // namespace harvoke::queue_manager
