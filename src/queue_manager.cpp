#include "queue_manager.h"

#include "stacks/laravel.h"

namespace harvoke::queue_manager {

std::string queue_connection(const models::Project& project) {
  if (auto value = stacks::laravel::env_driver_value(project.path, "QUEUE_CONNECTION", "QUEUE_DRIVER")) return *value;
  switch (project.queue) {
    case models::QueueType::Redis:
      return "redis";
    case models::QueueType::Database:
      return "database";
    case models::QueueType::Rabbitmq:
      return "rabbitmq";
    case models::QueueType::None:
      break;
  }
  return "sync";
}

}  // namespace harvoke::queue_manager
