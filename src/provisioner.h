// Prepares a Laravel project's database server for it (database, user, rights, extensions)
// and rewrites the project's .env so the application finds its containers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models.h"

namespace harvoke::provisioner {

// .env keys and their values, each key once.
using EnvValues = std::vector<std::pair<std::string, std::string>>;

// Stateless; every operation throws Error with the message shown to the user.
class DatabaseProvisioner {
 public:
  // Waits for the project's database container, then makes sure its database and user exist
  // and may be used (PostgreSQL also gets the vector, pg_trgm and uuid-ossp extensions).
  static void provision(const models::Project& project);
  // Sets the app, database, Redis, cache and queue keys of the project's .env (started from
  // .env.example when there is no .env). `port` goes into the localhost form of APP_URL.
  static void update_project_env(const models::Project& project, uint16_t port);

  // Up to 30 probes one second apart, with the clients of the `engine` image; Error "Database
  // container did not become ready in time".
  static void wait_for_db(const std::string& container, models::DatabaseType engine);
  // MySQL and MariaDB provisioning of the project's database, with the clients of the image of
  // its database type.
  static void provision_mysql(const models::Project& project);
  // Runs one SQL request through psql; Error "PostgreSQL provisioning failed: {stderr}".
  static void exec_sql_postgres_db(const std::string& container, const std::string& database, const std::string& sql);
};

// `text` with every key of `values` set: each line that starts with "KEY=" goes, and "KEY=value"
// is appended, in the order of `values`, the value quoted where Laravel's reader needs quotes
// to read it back whole. Other lines keep their place; line ends become "\n"
// and a non-empty result ends with one.
std::string rewrite_env_text(std::string_view text, const EnvValues& values);

}  // namespace harvoke::provisioner
