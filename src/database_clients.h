// The command-line clients inside a project's database container. The MariaDB image carries
// only the MariaDB names (its 11.x releases dropped "mysql" and "mysqladmin"); the MySQL image
// only the MySQL ones.
#pragma once

#include <string>

#include "models.h"

namespace harvoke::database_clients {

// "mariadb" for MariaDB, "mysql" for every other database type.
std::string sql_client(models::DatabaseType database);
// "mariadb-admin" for MariaDB, "mysqladmin" for every other database type.
std::string admin_client(models::DatabaseType database);

}  // namespace harvoke::database_clients
