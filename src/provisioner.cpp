/*
 * Prepares a project's database server and writes the matching connection values into its .env.
 * Provisioning picks the engine, waits until the server answers, creates what is missing, grants
 * rights, and then connects to the project's database as the development user to prove that it
 * works. SQL and passwords reach the clients through the environment of the docker exec, not
 * through the command line. No state is kept between calls: each operation reads the development
 * settings afresh, so the database and .env agree only while those settings stay the same.
 */
#include "provisioner.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "database_clients.h"
#include "dev_settings.h"
#include "docker.h"
#include "docker_secrets.h"
#include "env_file.h"
#include "files.h"
#include "hosts.h"
#include "project_services.h"
#include "sleeper.h"
#include "sql_quote.h"
#include "text.h"

namespace harvoke::provisioner {

namespace {

using docker::DockerManager;
namespace quote = sql_quote;

// With a one second pause after each failure, giving up takes at least 30 seconds, plus the time
// of the probes.
constexpr int kReadinessAttempts = 30;

std::string database_container(const models::Project& project) { return DockerManager::prefix(project) + "-db"; }

using dev_settings::DevSettings;

// psql as the development user on `database`, the SQL arriving through the exec's environment.
process::Output run_psql(const DevSettings& settings, const std::string& container, const std::string& database,
                         const std::string& sql, bool tuples_only = false) {
  // The script holds only the variable's name, as in -c "$NAME". The shell does not parse an
  // expanded value again, so quotes and dollar signs inside the SQL reach psql unchanged. -At
  // drops headers, alignment and the row count, which postgres_has_row relies on.
  const std::string script = text::format("psql -U {} -d {}{} -c \"${}\"",
                                          {text::shell_quote(settings.db_user), text::shell_quote(database),
                                           tuples_only ? " -At" : "", std::string(docker::kSqlVariable)});
  return docker::exec_with_secrets(
      container, {{"PGPASSWORD", settings.db_password}, {std::string(docker::kSqlVariable), sql}}, {"sh", "-c", script});
}

// Whether the query, run on the maintenance database, printed a row.
Error postgres_failure(const process::Output& output) {
  return Error("PostgreSQL provisioning failed: " + text::lossy_utf8(output.stderr_bytes));
}

void postgres_request(const DevSettings& settings, const std::string& container, const std::string& database,
                      const std::string& sql) {
  const auto output = run_psql(settings, container, database, sql);
  if (!output.success()) throw postgres_failure(output);
}

// Without headers or a row count, no match prints nothing, so empty output means no row. A failed
// query throws instead of passing for "no row", which would lead the caller to create something
// that may exist.
bool postgres_has_row(const DevSettings& settings, const std::string& container, const std::string& query) {
  const auto output = run_psql(settings, container, "postgres", query, true);
  if (!output.success()) throw postgres_failure(output);
  return !output.stdout_text().empty();
}

// The image's SQL client as `user` (its password in the exec's environment), the SQL arriving
// the same way.
process::Output run_mysql(models::DatabaseType database, const std::string& container, const std::string& user,
                          const std::string& password, const std::string& sql) {
  // As with psql, the double quotes keep the expanded SQL a single argument, whatever spaces or
  // quotes it contains.
  const std::string script = database_clients::sql_client_line(database) + " -u " + text::shell_quote(user) + " -e \"$" +
                             std::string(docker::kSqlVariable) + "\"";
  return docker::exec_with_secrets(container, {{"MYSQL_PWD", password}, {std::string(docker::kSqlVariable), sql}},
                                   {"sh", "-c", script});
}

void provision_postgres(const models::Project& project) {
  const std::string container = database_container(project);
  DatabaseProvisioner::wait_for_db(container, project.database);

  const auto settings = dev_settings::read();
  const std::string database = docker::db_name(project);
  // The same name is needed in two quoted forms: as an identifier in CREATE and GRANT, and as a
  // string literal when it is looked up in the catalog.
  const std::string user = quote::postgres_identifier(settings.db_user);
  // CREATE DATABASE cannot run inside a block or beside other statements: it goes on its own.
  const std::string database_literal = quote::postgres_literal(database);
  // PostgreSQL has no CREATE DATABASE IF NOT EXISTS, so the catalog is asked first; this lets
  // provisioning run again on a database that is already there.
  if (!postgres_has_row(settings, container, "SELECT 1 FROM pg_database WHERE datname = " + database_literal + ";")) {
    postgres_request(settings, container, "postgres", "CREATE DATABASE " + quote::postgres_identifier(database) + ";");
  }
  const std::string user_literal = quote::postgres_literal(settings.db_user);
  // A role that already exists is left alone, including its password.
  if (!postgres_has_row(settings, container, "SELECT 1 FROM pg_roles WHERE rolname = " + user_literal + ";")) {
    postgres_request(settings, container, "postgres",
                     "CREATE USER " + user + " WITH PASSWORD " + quote::postgres_literal(settings.db_password) + ";");
  }
  // Comes after both checks because the database and the role must exist by now. It runs every
  // time, as repeating a grant is no error.
  postgres_request(settings, container, "postgres",
                   "GRANT ALL PRIVILEGES ON DATABASE " + quote::postgres_identifier(database) + " TO " + user + ";");

  // The first connection to the project's own database; the requests before it went through
  // "postgres".
  if (!run_psql(settings, container, database, "SELECT 1;").success()) {
    throw Error("Could not verify PostgreSQL connection");
  }

  // Extensions belong to a single database, so they are created in the project's, not in
  // "postgres". The hyphen in uuid-ossp requires the inner double quotes. The first extension that
  // fails ends the loop with an Error, and those created before it stay.
  for (const char* extension : {"vector", "pg_trgm", "\"uuid-ossp\""}) {
    postgres_request(settings, container, database, std::string("CREATE EXTENSION IF NOT EXISTS ") + extension + ";");
  }
}

// Valkey speaks the Redis protocol, so both share one store name. For File and None there is no
// value, and env_values then sets no cache key at all.
std::optional<std::string> cache_store(models::CacheType cache) {
  switch (cache) {
    case models::CacheType::Redis:
    case models::CacheType::Valkey:
      return "redis";
    case models::CacheType::Database:
      return "database";
    case models::CacheType::File:
    case models::CacheType::None:
      break;
  }
  return std::nullopt;
}

// Laravel up to 10 reads the cache driver from CACHE_DRIVER, from 11 on from CACHE_STORE; a
// version that says no major number gets both.
std::vector<const char*> cache_keys(const std::optional<std::string>& laravel_version) {
  unsigned major = 0;
  if (laravel_version) {
    const char* begin = laravel_version->data();
    // Reads leading digits only: "10.48" gives 10 and "11.x" gives 11. "^11.0" or "v11" starts
    // with no digit, and a number too large for unsigned is an error too; both count as unknown
    // and get both keys.
    const auto [end, error] = std::from_chars(begin, begin + laravel_version->size(), major);
    if (error != std::errc() || end == begin) major = 0;
  }
  if (major == 0) return {"CACHE_DRIVER", "CACHE_STORE"};
  return {major <= 10 ? "CACHE_DRIVER" : "CACHE_STORE"};
}

env_file::Values env_values(const models::Project& project, uint16_t port) {
  env_file::Values values{
      {"APP_URL", hosts::HostsManager::project_url(project, port)},
      {"APP_ENV", "local"},
      {"APP_DEBUG", "true"},
  };

  // SQLite projects and those without a database get no DB_ keys here.
  if (project_services::uses_database_server(project)) {
    const bool postgres = project.database == models::DatabaseType::Postgresql;
    const auto settings = dev_settings::read();
    values.insert(values.end(), {
                                    {"DB_CONNECTION", postgres ? "pgsql" : "mysql"},
                                    {"DB_HOST", database_container(project)},
                                    {"DB_PORT", postgres ? "5432" : "3306"},
                                    {"DB_DATABASE", docker::db_name(project)},
                                    {"DB_USERNAME", settings.db_user},
                                    {"DB_PASSWORD", settings.db_password},
                                });
  }
  if (project_services::uses_redis(project)) {
    // Laravel's env() turns the text "null" into a real null, which means no password.
    values.insert(values.end(),
                  {{"REDIS_HOST", DockerManager::prefix(project) + "-redis"}, {"REDIS_PORT", "6379"}, {"REDIS_PASSWORD", "null"}});
  }
  if (project_services::uses_rabbitmq(project)) {
    const auto settings = dev_settings::read();
    const auto broker = project_services::rabbitmq_settings(project, settings.db_user, settings.db_password);
    values.insert(values.end(), broker.begin(), broker.end());
  }
  if (const auto store = cache_store(project.cache)) {
    for (const char* key : cache_keys(project.laravel_version)) values.emplace_back(key, *store);
  }
  if (project.queue != models::QueueType::None) {
    values.emplace_back("QUEUE_CONNECTION", std::string(enum_text(project.queue)));
  }
  return values;
}

}  // namespace

void DatabaseProvisioner::provision(const models::Project& project) {
  switch (project.database) {
    case models::DatabaseType::Postgresql:
      provision_postgres(project);
      break;
    case models::DatabaseType::Mysql:
    case models::DatabaseType::Mariadb:
      provision_mysql(project);
      break;
    // Neither has a server to prepare, so nothing is run and no container is waited for.
    case models::DatabaseType::Sqlite:
    case models::DatabaseType::None:
      break;
  }
}

void DatabaseProvisioner::wait_for_db(const std::string& container, models::DatabaseType engine) {
  const auto settings = dev_settings::read();
  // pg_isready answers in a PostgreSQL container and does not exist in a MySQL or MariaDB one,
  // where the image's admin client answers.
  const std::string probe = "pg_isready -U " + text::shell_quote(settings.db_user) + " 2>/dev/null || " +
                            database_clients::admin_client(engine) + " ping -h localhost -u root 2>/dev/null";
  for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
    try {
      // The root password is for the admin client's ping; pg_isready needs none.
      if (docker::exec_with_secrets(container, {{"MYSQL_PWD", settings.db_root_password}}, {"sh", "-c", probe}).success()) {
        return;
      }
    } catch (const Error&) {
      // No docker for this probe: it counts as a failed attempt.
    }
    sleeper::sleep_for(std::chrono::seconds(1));
  }
  throw Error("Database container did not become ready in time");
}

void DatabaseProvisioner::provision_mysql(const models::Project& project) {
  const models::DatabaseType engine = project.database;
  const std::string container = database_container(project);
  wait_for_db(container, engine);

  const auto settings = dev_settings::read();
  const std::string database = quote::mysql_identifier(docker::db_name(project));
  // The '%' host lets the user log in from other containers; a user limited to localhost could
  // not.
  const std::string user = quote::mysql_literal(settings.db_user) + "@'%'";
  // The IF NOT EXISTS clauses allow repeated runs, and an existing user keeps its old password.
  // For database shop and user dev the grant covers shop.* for 'dev'@'%'.
  const std::string statements = text::format(
      "CREATE DATABASE IF NOT EXISTS {}; CREATE USER IF NOT EXISTS {} IDENTIFIED BY {}; "
      "GRANT ALL PRIVILEGES ON {}.* TO {}; FLUSH PRIVILEGES;",
      {database, user, quote::mysql_literal(settings.db_password), database, user});
  const auto provisioned = run_mysql(engine, container, "root", settings.db_root_password, statements);
  if (!provisioned.success()) throw Error("MySQL provisioning failed: " + text::lossy_utf8(provisioned.stderr_bytes));

  // Logs in as the development user rather than root, so a user left over with a different
  // password is noticed here, as is a missing right to the database.
  if (!run_mysql(engine, container, settings.db_user, settings.db_password, "USE " + database + "; SELECT 1;").success()) {
    throw Error("Could not verify MySQL connection");
  }
}

void DatabaseProvisioner::exec_sql_postgres_db(const std::string& container, const std::string& database,
                                               const std::string& sql) {
  // Neither waits for the server nor quotes anything: the container must be ready and the SQL
  // complete. It runs as the development user.
  postgres_request(dev_settings::read(), container, database, sql);
}

void DatabaseProvisioner::update_project_env(const models::Project& project, uint16_t port) {
  const std::filesystem::path folder(project.path);
  // Bytes as they are: lines not rewritten keep whatever the user's editor wrote. Code run in
  // the containers may have made either file a link: neither is followed out of the folder.
  std::optional<std::string> source = files::read_bytes_in(folder, ".env");
  // The example is used only when .env is absent; an empty .env still counts as present and is the
  // one rewritten.
  if (!source) source = files::read_bytes_in(folder, ".env.example");
  // With neither file, the new .env starts from empty text. The full content is built before the
  // replacement, so an error while reading or computing values leaves the existing .env as it was.
  files::replace_in(folder, ".env", env_file::rewrite(source.value_or(""), env_values(project, port)));
}

}  // namespace harvoke::provisioner
