// Reading what the queue storages' clients print (redis-cli, psql, mysql or mariadb, the
// SQLite reader, rabbitmqctl) into counts and job records. Nothing here runs a program; the
// current time comes in as `now` (Unix seconds), so a job's state is a pure function of its row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_form.h"
#include "models.h"

namespace harvoke::queue_manager {

// A job reserved longer ago than this is stuck (SQL queues).
inline constexpr int64_t kStuckSeconds = 600;

// The system clock's Unix seconds; 0 should the clock read before 1970.
int64_t unix_now();

// The first line that is an unsigned 32-bit number (after trimming); 0 when none is.
uint32_t parse_count(std::string_view text);
// A Unix time written as an integer or a decimal number (rounded, halves away from zero,
// saturating); none for empty, "\N", "null" and anything else.
std::optional<int64_t> parse_unix(std::string_view text);
// The job's displayName, else commandName, from its payload's JSON text; else "Unknown job".
std::string extract_job_class(std::string_view payload);
// The exception preview: line breaks as blanks, at most 240 characters, then "…".
std::string truncate(std::string_view text);
// A JSON number as its decimal text, a string as its content; none for anything else.
std::optional<std::string> json_value_to_string(const Json& value);
// The line without its trailing "\r" and then "\n" characters.
std::string normalize_query_line(std::string_view line);

struct JobCounts {
  uint32_t pending = 0;
  uint32_t processing = 0;
  uint32_t delayed = 0;
  uint32_t stuck = 0;
};

// Adds without wrapping: a total that would pass the 32-bit range stays at its largest value.
void add_count(uint32_t& total, uint64_t amount);

// One queue's "READY\tDELAYED\tRESERVED\tSTUCK" line; a field missing or not a count reads 0.
JobCounts read_redis_counts(std::string_view output);
// rabbitmqctl's JSON queue list: messages ready are pending, unacknowledged ones processing,
// summed over every queue of the broker.
JobCounts read_rabbitmq_counts(std::string_view output);

// The "__PENDING__", "__DELAYED__" and "__RESERVED__" sections of one Redis queue (`queue`):
// list elements, then set members each followed by its score.
models::QueueJobLists read_redis_listing(std::string_view output, const std::string& queue, int64_t now);

// One row of the batch form that the MySQL and MariaDB clients print with -B (and the SQLite
// reader prints alike): values separated by tabs, a row per line, and inside a value a
// backslash, tab, line break and NUL written as \\, \t, \n and \0. Answers the values with
// those four decoded; anything else stays as printed, so the NULL markers "NULL" (the clients)
// and "\N" (the SQLite reader) come through as they are.
std::vector<std::string> batch_fields(std::string_view line);

// Rows of the jobs table: one JSON object per line (PostgreSQL), else batch rows of id, queue,
// attempts, available_at, created_at, reserved_at, payload. Rows that do not read are skipped.
std::vector<models::QueueJob> read_job_rows(std::string_view output, bool json_rows, int64_t now);
// Rows of the failed_jobs table in the same two forms: id, uuid, connection, queue, payload,
// exception, failed_at.
std::vector<models::FailedJob> read_failed_rows(std::string_view output, bool json_rows);

}  // namespace harvoke::queue_manager
