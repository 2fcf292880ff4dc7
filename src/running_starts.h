// Which projects are being built right now, by this program or the other one. Their stored
// "starting" stands until the build has written its outcome, whatever a live check sees of the
// half-built containers.
#pragma once

#include <filesystem>
#include <string>

#include "file_lock.h"
#include "models.h"

namespace harvoke::running_starts {

// Held by a start for its whole run. Shared: two starts of one project at once each hold one.
class Mark {
 public:
  explicit Mark(const std::string& project_id);

 private:
  file_lock::FileLock lock_;
};

// Whether a start of the project runs now in either program; answers at once.
bool running(const std::string& project_id);

// What a live check answers while the project's start runs: "starting", nothing more yet.
models::EnvironmentStatus as_starting(models::EnvironmentStatus live);

std::filesystem::path lock_path(const std::string& project_id);

}  // namespace harvoke::running_starts
