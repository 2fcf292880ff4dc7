#include "database_clients.h"

namespace harvoke::database_clients {

std::string sql_client(models::DatabaseType database) {
  return database == models::DatabaseType::Mariadb ? "mariadb" : "mysql";
}

std::string admin_client(models::DatabaseType database) {
  return database == models::DatabaseType::Mariadb ? "mariadb-admin" : "mysqladmin";
}

}  // namespace harvoke::database_clients
