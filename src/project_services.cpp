#include "project_services.h"

namespace harvoke::project_services {

bool uses_database_server(const models::Project& project) {
  return project.database == models::DatabaseType::Postgresql || project.database == models::DatabaseType::Mysql ||
         project.database == models::DatabaseType::Mariadb;
}

bool uses_redis(const models::Project& project) {
  return project.cache == models::CacheType::Redis || project.cache == models::CacheType::Valkey ||
         project.queue == models::QueueType::Redis;
}

}  // namespace harvoke::project_services
