// One start, stop, rebuild or delete of a project at a time, across this program and the other
// one. The operation that runs holds the project's lock; any other answers at once that it runs,
// and which, without touching anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "file_lock.h"

namespace harvoke::lifecycle_lock {

enum class Operation { Start, Stop, Rebuild, Delete };

// Held by an operation for its whole run. Throws Error with busy_message of the operation that
// runs when another one holds the project's lock.
class Hold {
 public:
  Hold(const std::string& project_id, Operation operation);

 private:
  file_lock::FileLock lock_;
};

// The operation that runs now on the project in either program, if any; answers at once.
std::optional<Operation> running(const std::string& project_id);

// "A start of this project is running; its status shows when it ends." and the like.
std::string busy_message(Operation operation);

std::filesystem::path lock_path(const std::string& project_id);

}  // namespace harvoke::lifecycle_lock
