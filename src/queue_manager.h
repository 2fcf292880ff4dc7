// Laravel queues of a project.
#pragma once

#include <string>

#include "models.h"

namespace harvoke::queue_manager {

// The project's queue connection: QUEUE_CONNECTION, else QUEUE_DRIVER of its .env in lower
// case; without either, the one its queue type implies ("redis", "database", "rabbitmq", or
// "sync" for none).
std::string queue_connection(const models::Project& project);

}  // namespace harvoke::queue_manager
