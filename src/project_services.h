// Which service containers a project's configuration calls for.
#pragma once

#include "models.h"

namespace harvoke::project_services {

// PostgreSQL, MySQL or MariaDB: a database container to provision and connect to.
bool uses_database_server(const models::Project& project);
// A Redis (or Valkey) container: the cache is redis or valkey, or the queue is redis.
bool uses_redis(const models::Project& project);

}  // namespace harvoke::project_services
