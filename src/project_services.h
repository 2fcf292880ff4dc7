// Which service containers a project's configuration calls for.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "models.h"

namespace harvoke::project_services {

// PostgreSQL, MySQL or MariaDB: a database container to provision and connect to.
bool uses_database_server(const models::Project& project);
// A Redis (or Valkey) container: the cache is redis or valkey, or the queue is redis.
bool uses_redis(const models::Project& project);
// A RabbitMQ broker container: the queue is rabbitmq.
bool uses_rabbitmq(const models::Project& project);

// The broker as Laravel's RabbitMQ connection (vladimir-yuldashev/laravel-queue-rabbitmq) reads
// it, in this order: RABBITMQ_HOST, RABBITMQ_PORT, RABBITMQ_USER, RABBITMQ_PASSWORD (the
// development password, which the broker's user has), RABBITMQ_VHOST.
inline constexpr const char* kRabbitmqPasswordKey = "RABBITMQ_PASSWORD";
std::vector<std::pair<std::string, std::string>> rabbitmq_settings(const models::Project& project,
                                                                   const std::string& user,
                                                                   const std::string& password);

}  // namespace harvoke::project_services
