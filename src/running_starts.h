// Which projects are being built right now, by this program or the other one: a start or a
// rebuild holds the project's lifecycle lock. Their stored "starting" stands until the build has
// written its outcome, whatever a live check sees of the half-built containers.
#pragma once

#include <string>

#include "models.h"

namespace harvoke::running_starts {

// Whether a start or rebuild of the project runs now in either program; answers at once.
bool running(const std::string& project_id);

// What a live check answers while the project's start runs: "starting", nothing more yet.
models::EnvironmentStatus as_starting(models::EnvironmentStatus live);

}  // namespace harvoke::running_starts
