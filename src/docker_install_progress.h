// The container-runtime installer's live progress, shared between the installer threads
// and the status command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "models.h"
#include "poison_mutex.h"

namespace harvoke::docker_install {

// Starts empty: no phase, no message, no steps, counters and percent 0, every flag false.
struct DockerInstallProgress {
  std::string phase;  // "brew", "docker", "starting" or "error"
  std::string message;
  std::vector<models::WorkflowStep> steps;
  uint64_t download_bytes = 0;
  uint64_t download_total_bytes = 0;
  bool active = false;    // an installer thread is running
  bool finished = false;  // the last run has ended
  bool success = false;
  bool started_install = false;
  bool opened_app = false;
  uint8_t progress_percent = 0;
};

// The one record of the desktop program, lent to each installer thread. A damaged record
// (poisoned lock) reads as empty and is never written again.
using SharedInstallProgress = std::shared_ptr<PoisonMutex<DockerInstallProgress>>;

}  // namespace harvoke::docker_install
