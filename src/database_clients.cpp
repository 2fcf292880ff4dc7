/*
 * Picks client names by database type; for MariaDB, sql_client_line gives "mariadb
 * --default-character-set=utf8mb4", to which a caller can append further arguments.
 */
#include "database_clients.h"

namespace harvoke::database_clients {

std::string sql_client(models::DatabaseType database) {
  return database == models::DatabaseType::Mariadb ? "mariadb" : "mysql";
}

std::string admin_client(models::DatabaseType database) {
  return database == models::DatabaseType::Mariadb ? "mariadb-admin" : "mysqladmin";
}

std::string sql_client_line(models::DatabaseType database) {
  return sql_client(database) + " " + std::string(kUtf8mb4Option);
}

}  // namespace harvoke::database_clients
