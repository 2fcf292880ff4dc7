// Prepares a Laravel project's database server for it (database, user, rights, extensions)
// and rewrites the project's .env so the application finds its containers.
#pragma once

#include <cstdint>
#include <string>

#include "models.h"

namespace harvoke::provisioner {

// Stateless; every operation throws Error with the message shown to the user.
class DatabaseProvisioner {
 public:
  // Waits for the project's database container, then makes sure its database and user exist
  // and may be used (PostgreSQL also gets the vector, pg_trgm and uuid-ossp extensions).
  static void provision(const models::Project& project);
  // Sets the app, database, Redis, cache and queue keys of the project's .env (started from
  // .env.example when there is no .env), the cache under the key the project's Laravel reads.
  // `port` goes into the localhost form of APP_URL. Either file being a link that leads out of
  // the project folder is an Error naming the link and its target; nothing is written then.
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

}  // namespace harvoke::provisioner
