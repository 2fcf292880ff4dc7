// The container-runtime installer's live progress, shared between the installer threads
// and the status command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models.h"

namespace harvoke::docker_install {

// Starts empty: no phase, no message, no steps, counters and percent 0, every flag false.
struct DockerInstallProgress {
  std::string phase;
  std::string message;
  std::vector<models::WorkflowStep> steps;
  uint64_t download_bytes = 0;
  uint64_t download_total_bytes = 0;
  uint8_t progress_percent = 0;
  bool active = false;
  bool finished = false;
  bool success = false;
};

}  // namespace harvoke::docker_install
