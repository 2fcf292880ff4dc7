/*
 * Keeps projects, settings and an audit log in one SQLite file and turns project rows into
 * models::Project and back. Opening creates the tables, adds the later columns, names the rows
 * that lack engine names and then asks for WAL; the queries depend on this, because project rows
 * are read by column position. Insert and update share one parameter list, whose order has to
 * match the numbered placeholders in their SQL. Engine names are written on insert or while
 * opening, and a later update leaves them alone.
 */
#include "db.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>

#include "engine_names.h"
#include "error.h"
#include "platform.h"
#include "project_config.h"

namespace harvoke::db {

namespace {

// The first 16 project columns; the rest come from the migrations so old and new files match.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    laravel_version TEXT,
    php_version TEXT NOT NULL,
    database_type TEXT NOT NULL,
    cache_type TEXT NOT NULL,
    queue_type TEXT NOT NULL,
    web_server TEXT NOT NULL,
    domain TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'stopped',
    url TEXT,
    exposed INTEGER NOT NULL DEFAULT 0,
    expose_url TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT,
    tool TEXT NOT NULL,
    command TEXT,
    container TEXT,
    exit_code INTEGER,
    created_at TEXT NOT NULL
);
)";

// Run in this order on every open. The order also fixes the column positions map_project_row
// reads: counted from 0, the schema ends at 15, use_hosts is 16 and engine_database 24. A new
// column therefore belongs after the existing ones, and an index after the column it covers.
constexpr const char* kMigrations[] = {
    "ALTER TABLE projects ADD COLUMN use_hosts INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE projects ADD COLUMN stack TEXT NOT NULL DEFAULT 'laravel'",
    "ALTER TABLE projects ADD COLUMN node_version TEXT NOT NULL DEFAULT '22'",
    "ALTER TABLE projects ADD COLUMN package_manager TEXT NOT NULL DEFAULT 'npm'",
    "ALTER TABLE projects ADD COLUMN dev_command TEXT NOT NULL DEFAULT 'npm run dev'",
    "ALTER TABLE projects ADD COLUMN queue_worker_count INTEGER NOT NULL DEFAULT 1",
    R"(ALTER TABLE projects ADD COLUMN queue_workers TEXT NOT NULL DEFAULT '[{"queues":"default"}]')",
    // NULL until the row's names are given (assign_missing_engine_names); the indexes allow any
    // number of NULLs but never two rows with one name.
    "ALTER TABLE projects ADD COLUMN engine_prefix TEXT",
    "ALTER TABLE projects ADD COLUMN engine_database TEXT",
    "CREATE UNIQUE INDEX IF NOT EXISTS projects_engine_prefix ON projects (engine_prefix)",
    "CREATE UNIQUE INDEX IF NOT EXISTS projects_engine_database ON projects (engine_database)",
};

// ?1 is the id, ?2 to ?14 come from common_params, ?15 and ?16 are created_at and updated_at, and
// ?17 to ?25 follow in the order insert_project appends them.
constexpr const char* kInsertProject =
    "INSERT INTO projects (id, name, path, laravel_version, php_version, database_type, cache_type, "
    "queue_type, web_server, domain, status, url, exposed, expose_url, created_at, updated_at, use_hosts, "
    "stack, node_version, package_manager, dev_command, queue_worker_count, queue_workers, engine_prefix, "
    "engine_database) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25)";

// created_at and the engine names are left out, so an update cannot change them. Without
// created_at, everything after ?14 sits one number lower than in the insert: use_hosts is ?16 here
// and ?17 there.
constexpr const char* kUpdateProject =
    "UPDATE projects SET name = ?2, path = ?3, laravel_version = ?4, php_version = ?5, database_type = ?6, "
    "cache_type = ?7, queue_type = ?8, web_server = ?9, domain = ?10, status = ?11, url = ?12, exposed = ?13, "
    "expose_url = ?14, updated_at = ?15, use_hosts = ?16, stack = ?17, node_version = ?18, "
    "package_manager = ?19, dev_command = ?20, queue_worker_count = ?21, queue_workers = ?22 WHERE id = ?1";

// Ends in a space so that list_audit_entries can append its FROM clause; the column order is the
// one it reads the fields in.
constexpr const char* kAuditColumns = "SELECT id, project_id, tool, command, container, exit_code, created_at ";

int64_t flag(bool value) { return value ? 1 : 0; }

// The parameters shared by INSERT and UPDATE, from ?2 (name) to ?14 (expose_url).
std::vector<sqlite::Value> common_params(const models::Project& p) {
  // Both callers put the id in front, which makes the first value here ?2. A value added or moved
  // here shifts the placeholders of both statements.
  return {p.name,
          p.path,
          sqlite::optional_text(p.laravel_version),
          p.php_version,
          enum_str(p.database),
          enum_str(p.cache),
          enum_str(p.queue),
          enum_str(p.web_server),
          p.domain,
          enum_str(p.status),
          sqlite::optional_text(p.url),
          flag(p.exposed),
          sqlite::optional_text(p.expose_url)};
}

// The worker columns: the normalized list's length and its JSON.
std::pair<int64_t, std::string> worker_columns(const models::Project& p) {
  // Both columns come from the same normalized list, so the count always agrees with the JSON,
  // even when p.queue_workers itself was not normalized.
  const auto workers = p.normalized_queue_workers();
  return {static_cast<int64_t>(workers.size()), project_config::serialize_queue_workers(workers)};
}

// Used for rows without the JSON column: answers as many default-constructed workers as the count
// column says, or one when that is absent too. The result holds between 1 and kMaxQueueWorkers
// entries.
std::vector<models::QueueWorkerConfig> workers_from_count(const sqlite::Statement& row, int columns) {
  const int32_t stored = columns >= 22 ? row.column_int32(21) : 1;
  // A negative count becomes a huge unsigned number and so ends at the maximum: -1 turns into
  // 4294967295, while 0 is raised to 1.
  uint32_t count = static_cast<uint32_t>(stored);
  if (count == 0) count = 1;
  if (count >= models::kMaxQueueWorkers) count = models::kMaxQueueWorkers;
  return std::vector<models::QueueWorkerConfig>(count);
}

// The engine names stored rows hold.
struct TakenNames {
  std::set<std::string> prefixes;
  std::set<std::string> databases;

  // `wanted` with each name another row holds made apart with a hash of `id`; both are then taken.
  models::EngineNames apart(const models::EngineNames& wanted, const std::string& id) {
    models::EngineNames names{
        engine_names::unused_name(wanted.prefix, engine_names::kMaxPrefixBytes, '-', id, prefixes),
        engine_names::unused_name(wanted.database, engine_names::kMaxDatabaseBytes, '_', id, databases)};
    // Recorded at once, so the next row named from the same TakenNames stays clear of these names
    // without the table being read again.
    prefixes.insert(names.prefix);
    databases.insert(names.database);
    return names;
  }
};

TakenNames taken_engine_names(sqlite::Connection& connection) {
  TakenNames taken;
  auto named = connection.prepare("SELECT engine_prefix, engine_database FROM projects");
  while (named.step()) {
    // NULL means the row has no name yet, so it takes none.
    if (const auto prefix = named.column_optional_text(0)) taken.prefixes.insert(*prefix);
    if (const auto database = named.column_optional_text(1)) taken.databases.insert(*database);
  }
  return taken;
}

// Rows stored before engine names were (or by such a program since): each gets the names it has
// used so far, oldest first, apart from every name given before. One transaction, so two
// programs opening the file at once give each row its names only once.
void assign_missing_engine_names(sqlite::Connection& connection) {
  // When two rows want the same name, the older one is served first; the id settles equal creation
  // times, which keeps the outcome repeatable.
  constexpr const char* kUnnamed =
      "SELECT id, name, database_type, cache_type, queue_type FROM projects "
      "WHERE engine_prefix IS NULL OR engine_database IS NULL ORDER BY created_at, id";
  // A first look outside the transaction: a file whose rows all have names is opened without
  // asking for the write lock here.
  if (!connection.prepare(kUnnamed).step()) return;
  // IMMEDIATE takes the write lock before anything is read, so the taken names and the unnamed
  // rows cannot change until the commit. A second program waits here, then finds no unnamed rows
  // and commits without an update.
  connection.execute_batch("BEGIN IMMEDIATE");
  try {
    TakenNames taken = taken_engine_names(connection);
    // The rows are collected before the first UPDATE, because the updates change the very columns
    // this SELECT filters on.
    std::vector<models::Project> rows;
    for (auto unnamed = connection.prepare(kUnnamed); unnamed.step();) {
      // A partial record: the id, the name and the three type columns are filled, everything else
      // keeps its default. engine_names::used_so_far can count on no other field.
      models::Project& row = rows.emplace_back();
      row.id = unnamed.column_text(0);
      row.name = unnamed.column_text(1);
      row.database = parse_enum<models::DatabaseType>(unnamed.column_text(2));
      row.cache = parse_enum<models::CacheType>(unnamed.column_text(3));
      row.queue = parse_enum<models::QueueType>(unnamed.column_text(4));
    }
    for (const auto& row : rows) {
      const auto names = taken.apart(engine_names::used_so_far(row), row.id);
      connection.execute("UPDATE projects SET engine_prefix = ?1, engine_database = ?2 WHERE id = ?3",
                         {names.prefix, names.database, row.id});
    }
    connection.execute_batch("COMMIT");
  } catch (...) {
    try {
      connection.execute_batch("ROLLBACK");
    } catch (const Error&) {
      // SQLite has rolled back already.
    }
    // Passes on the error that broke the transaction, not one from the ROLLBACK.
    throw;
  }
}

}  // namespace

// Puts the text between quotes and lets the JSON parser resolve its escapes: a stored backslash
// followed by t comes back as a tab. Text that is not a valid JSON string body, such as one with
// an unescaped quote, gives nullopt.
std::optional<std::string> decode_stored_text(std::string_view stored) {
  try {
    const Json value = Json::parse("\"" + std::string(stored) + "\"");
    return value.get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path Database::default_path() {
  const auto data = platform::data_dir();
  if (!data) throw Error("Could not determine data directory");
  return *data / "harvoke" / "harvoke.db";
}

Database Database::open() { return open_file(default_path()); }

Database Database::open_file(const std::filesystem::path& file) {
  std::error_code error;
  // A folder that exists already is no error here, so the check below throws only when the folder
  // could not be made.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) throw Error(error.message());

  sqlite::Connection connection = with_context("Failed to open SQLite database", [&] {
    return sqlite::Connection::open(file);
  });
  // Set ahead of the first statement, so a lock held by another program is waited for, up to five
  // seconds, instead of failing the open at once.
  connection.set_busy_timeout(5000);
  connection.execute_batch(kSchema);
  for (const char* migration : kMigrations) {
    // Each migration has its own try: one that fails does not keep the later ones from running.
    try {
      connection.execute_batch(migration);
    } catch (const Error&) {
      // Expected on every up-to-date file: the column exists already.
    }
  }
  // SQLite's own message, so a caller sees "database is locked" when the other program writes.
  assign_missing_engine_names(connection);
  try {
    // WAL lets other connections read while one writes. The longer timeout comes last, so the
    // steps above still run with the shorter one.
    connection.execute_batch("PRAGMA journal_mode=WAL; PRAGMA busy_timeout=15000;");
  } catch (const Error&) {
    // The connection keeps its 5000 ms busy timeout.
  }
  return Database(std::move(connection));
}

// Expects the columns in table order, as SELECT * gives them. Narrower rows are accepted and
// filled with defaults: with 17 columns use_hosts is read from the row, while stack falls back to
// Laravel.
models::Project map_project_row(const sqlite::Statement& row) {
  const int n = row.column_count();
  models::Project p;
  p.use_hosts = n < 17 ? true : row.column_int32(16) != 0;
  p.stack = n < 18 ? models::ProjectStack::Laravel : parse_enum<models::ProjectStack>(row.column_text(17));
  p.node_version = n < 19 ? "22" : row.column_text(18);
  p.package_manager = n < 20 ? "npm" : row.column_text(19);
  p.dev_command = n < 21 ? "npm run dev" : row.column_text(20);
  // Where the JSON column is present it decides alone, and the count column is ignored.
  p.queue_workers = n >= 23 ? project_config::parse_queue_workers_json(row.column_text(22))
                            : workers_from_count(row, n);
  if (n >= 25) {
    // A NULL name is read as empty text; an empty prefix is what insert_project takes to mean that
    // names are still to be chosen.
    p.engine_names = {row.column_optional_text(23).value_or(""), row.column_optional_text(24).value_or("")};
  }
  p.path = row.column_text(2);
  p.id = row.column_text(0);
  p.name = row.column_text(1);
  p.laravel_version = row.column_optional_text(3);
  p.php_version = row.column_text(4);
  p.database = parse_enum<models::DatabaseType>(row.column_text(5));
  p.cache = parse_enum<models::CacheType>(row.column_text(6));
  p.queue = parse_enum<models::QueueType>(row.column_text(7));
  p.web_server = parse_enum<models::WebServerType>(row.column_text(8));
  p.domain = row.column_text(9);
  p.status = parse_enum<models::ProjectStatus>(row.column_text(10));
  p.url = row.column_optional_text(11);
  p.exposed = row.column_int32(12) != 0;
  p.expose_url = row.column_optional_text(13);
  // Not a stored column: it is worked out on every read, and needs p.path and p.stack to be set
  // before this point.
  p.has_frontend = models::Project::detect_frontend(p.path, p.stack);
  p.created_at = row.column_text(14);
  p.updated_at = row.column_text(15);
  return p;
}

// `sql` has to select whole project rows and take one text parameter. Reading a single row is
// enough because both callers filter on a unique column, id or path.
std::optional<models::Project> Database::query_one_project(const std::string& sql, const std::string& param) {
  sqlite::Statement statement = connection_.prepare(sql);
  statement.bind_all({param});
  if (!statement.step()) return std::nullopt;
  return map_project_row(statement);
}

std::optional<models::Project> Database::get_project(const std::string& id) {
  return query_one_project("SELECT * FROM projects WHERE id = ?1", id);
}

std::optional<models::Project> Database::get_project_by_path(const std::string& path) {
  return query_one_project("SELECT * FROM projects WHERE path = ?1", path);
}

std::vector<models::Project> Database::list_projects() {
  // Sorting as text gives time order for stamps made by now_iso: all are in UTC, and "+" sorts
  // before "." and the digits, so a shorter fraction comes before a longer one that begins alike.
  sqlite::Statement statement = connection_.prepare("SELECT * FROM projects ORDER BY updated_at DESC");
  std::vector<models::Project> projects;
  while (statement.step()) {
    // A row that cannot be converted fails the whole listing; it is not skipped.
    projects.push_back(with_context("Failed to read projects", [&] { return map_project_row(statement); }));
  }
  return projects;
}

void Database::insert_project(const models::Project& p) {
  auto [count, workers] = worker_columns(p);
  // Without a prefix, names are derived from the project's name and kept apart from the stored
  // ones. They go only into the row, as `p` is const: a caller sees them after reading the project
  // back. Names that came with `p` are written as they are, and the unique indexes refuse one
  // another row holds.
  const auto names = p.engine_names.prefix.empty()
                         ? taken_engine_names(connection_).apart(engine_names::for_new_project(p.name), p.id)
                         : p.engine_names;
  std::vector<sqlite::Value> params{p.id};
  for (auto& value : common_params(p)) params.push_back(std::move(value));
  params.insert(params.end(), {p.created_at, p.updated_at, flag(p.use_hosts), enum_str(p.stack), p.node_version,
                               p.package_manager, p.dev_command, count, workers, names.prefix, names.database});
  connection_.execute(kInsertProject, params);
}

// updated_at is stored as given, so setting it is up to the caller. An id without a row changes
// nothing and raises no error.
void Database::update_project(const models::Project& p) {
  auto [count, workers] = worker_columns(p);
  std::vector<sqlite::Value> params{p.id};
  for (auto& value : common_params(p)) params.push_back(std::move(value));
  params.insert(params.end(), {p.updated_at, flag(p.use_hosts), enum_str(p.stack), p.node_version,
                               p.package_manager, p.dev_command, count, workers});
  connection_.execute(kUpdateProject, params);
}

void Database::delete_project(const std::string& id) {
  // The audit entries stay and keep the project's id, since audit_log declares no foreign key.
  connection_.execute("DELETE FROM projects WHERE id = ?1", {id});
}

std::optional<std::string> Database::get_setting(const std::string& key) {
  sqlite::Statement statement = connection_.prepare("SELECT value FROM settings WHERE key = ?1");
  statement.bind_all({key});
  // nullopt means the key was never stored, which differs from a stored empty value.
  if (!statement.step()) return std::nullopt;
  return statement.column_text(0);
}

void Database::set_setting(const std::string& key, const std::string& value) {
  // One statement both adds and replaces, so no other writer can come between a lookup and the
  // write; "excluded" is the row the INSERT tried to add.
  connection_.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, value});
}

std::vector<models::AuditLogEntry> Database::list_audit_entries(const std::optional<std::string>& project_id,
                                                                uint32_t limit) {
  // Kept within 1 to 500: 0 gives one entry and 1000 gives 500.
  const int64_t clamped = limit == 0 ? 1 : limit > 500 ? 500 : limit;
  std::string sql = kAuditColumns;
  std::vector<sqlite::Value> params;
  if (project_id) {
    // Ids grow with each insert, so descending ids put the newest entry first. The limit is ?2
    // here but ?1 in the other branch, and each parameter list has to follow its own SQL.
    sql += "FROM audit_log WHERE project_id = ?1 ORDER BY id DESC LIMIT ?2";
    params = {*project_id, clamped};
  } else {
    sql += "FROM audit_log ORDER BY id DESC LIMIT ?1";
    params = {clamped};
  }
  sqlite::Statement statement = connection_.prepare(sql);
  statement.bind_all(params);
  std::vector<models::AuditLogEntry> entries;
  while (statement.step()) {
    entries.push_back({statement.column_int64(0), statement.column_optional_text(1), statement.column_text(2),
                       statement.column_optional_text(3), statement.column_optional_text(4),
                       statement.column_optional_int32(5), statement.column_text(6)});
  }
  return entries;
}

// Answers the new row's id, which complete_audit_entry takes to fill in the outcome later. Without
// an exit code the column stays NULL until then.
int64_t Database::insert_audit_entry(const std::optional<std::string>& project_id, const std::string& tool,
                                     const std::optional<std::string>& command,
                                     const std::optional<std::string>& container, std::optional<int32_t> exit_code) {
  const sqlite::Value code = exit_code ? sqlite::Value(int64_t{*exit_code}) : sqlite::Value(nullptr);
  connection_.execute(
      "INSERT INTO audit_log (project_id, tool, command, container, exit_code, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {sqlite::optional_text(project_id), tool, sqlite::optional_text(command), sqlite::optional_text(container),
       code, now_iso()});
  // SQLite keeps this value per connection, so inserts by other programs do not disturb it, but
  // another insert through this connection would.
  return connection_.last_insert_rowid();
}

void Database::complete_audit_entry(int64_t id, int32_t exit_code, const std::string& container) {
  connection_.execute("UPDATE audit_log SET exit_code = ?1, container = COALESCE(?2, container) WHERE id = ?3",
                      {int64_t{exit_code}, container, id});
}

// Gives the current UTC time with 0, 3, 6 or 9 fraction digits, the fewest of these that lose
// nothing.
std::string now_iso() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  // Rounds down instead of towards zero, so the remaining nanoseconds are never negative, even for
  // a clock set before 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  // Writes into the local `utc`, where plain gmtime would share one buffer between threads.
  gmtime_r(&whole, &utc);
  char base[64];
  std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out = base;
  // 250000000 ns gives ".250", 250001000 gives ".250001" and 250000001 gives ".250000001"; a whole
  // second gets no fraction at all. The zero padding keeps small values in place: 5000000 ns is
  // ".005".
  if (nanos != 0) {
    char fraction[32];
    if (nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1000000));
    } else if (nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1000));
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    }
    out += fraction;
  }
  return out + "+00:00";
}

}  // namespace harvoke::db
