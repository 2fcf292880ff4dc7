// The container runtime's status and the user's next step, decided from what one probe pass
// found. Pure, so each platform's rules hold (and are tested) on every platform.
#pragma once

#include <optional>
#include <string>

#include "models.h"
#include "platform.h"

namespace harvoke::runtime_status {

// What a probe pass found (DockerInstall::runtime_facts).
struct RuntimeFacts {
  std::optional<std::string> brew;  // Homebrew's brew, when found
  bool colima_managed = false;      // brew lists both the colima and the docker formula
  bool docker_command = false;      // a docker command on PATH (looked for only for the machine's own engine)
  bool legacy_app = false;          // a leftover Docker Desktop.app
  std::optional<std::string> client_version;
  std::optional<std::string> server_version;  // present only when the engine answered: it runs
};

// The runtime card's two records for `runtime`: "brew", "docker", "start" or "ready" as the
// next step, with the messages that say so.
models::SystemRefresh decide(platform::ContainerRuntime runtime, const RuntimeFacts& facts);

}  // namespace harvoke::runtime_status
