// The command-line clients inside a project's database container. The MariaDB image carries
// only the MariaDB names (its 11.x releases dropped "mysql" and "mysqladmin"); the MySQL image
// only the MySQL ones.
#pragma once

#include <string>
#include <string_view>

#include "models.h"

namespace harvoke::database_clients {

// Without it a MySQL or MariaDB client takes its character set from the container's locale
// (latin1 under C), and text written through it is stored mangled: every session of the
// program speaks utf8mb4, as the app's own connection does.
inline constexpr std::string_view kUtf8mb4Option = "--default-character-set=utf8mb4";

// "mariadb" for MariaDB, "mysql" for every other database type.
std::string sql_client(models::DatabaseType database);
// "mariadb-admin" for MariaDB, "mysqladmin" for every other database type.
std::string admin_client(models::DatabaseType database);

// The SQL client and its utf8mb4 option, for a shell line.
std::string sql_client_line(models::DatabaseType database);

}  // namespace harvoke::database_clients
