/*
 * Derives the service containers a project needs from its database, cache and queue choices, and
 * builds the broker's connection settings. The answers come from the configuration alone, without
 * asking Docker, so a true result does not mean that the container exists or runs.
 */
#include "project_services.h"

#include "docker.h"

namespace harvoke::project_services {

bool uses_database_server(const models::Project& project) {
  return project.database == models::DatabaseType::Postgresql || project.database == models::DatabaseType::Mysql ||
         project.database == models::DatabaseType::Mariadb;
}

bool uses_redis(const models::Project& project) {
  // Either choice is enough: a project with a file cache and a redis queue still needs the
  // container.
  return project.cache == models::CacheType::Redis || project.cache == models::CacheType::Valkey ||
         project.queue == models::QueueType::Redis;
}

bool uses_rabbitmq(const models::Project& project) { return project.queue == models::QueueType::Rabbitmq; }

std::vector<std::pair<std::string, std::string>> rabbitmq_settings(const models::Project& project,
                                                                   const std::string& user,
                                                                   const std::string& password) {
  // The host is a container name, not localhost: prefix "shop" gives "shop-rabbitmq".
  return {{"RABBITMQ_HOST", docker::DockerManager::prefix(project) + "-rabbitmq"},
          {"RABBITMQ_PORT", "5672"},
          {"RABBITMQ_USER", user},
          {kRabbitmqPasswordKey, password},
          {"RABBITMQ_VHOST", "/"}};
}

}  // namespace harvoke::project_services
