// Project settings that live in lists: queue workers, and the dev commands a project may run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models.h"

namespace harvoke::project_config {

// Empty list: one "default" worker; more than 16: the first 16; blank texts become "default".
void normalize_queue_workers(std::vector<models::QueueWorkerConfig>& workers);
// Compact JSON array of {"queues": ...} objects.
std::string serialize_queue_workers(const std::vector<models::QueueWorkerConfig>& workers);
// Never fails: unreadable text gives one "default" worker.
std::vector<models::QueueWorkerConfig> parse_queue_workers_json(std::string_view text);

// The stored dev command plus "{package manager} run {script}" for every dev-like script of the
// project's package.json, in byte order without repeats. Throws Error "Failed to read {path}" or
// "Failed to parse {path}" for a package.json that cannot be read.
std::vector<std::string> list_dev_scripts(const models::Project& project);

}  // namespace harvoke::project_config
