// A project's environment as a whole: build it step by step, tear it down, report its live
// state, and serve the running app (logs, console, its address). Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models.h"

namespace harvoke::environment {

class EnvironmentManager {
 public:
  // Builds the environment. A failed step is answered as status "error" with the message
  // "Failed at {step}: {error}"; only an unreadable container list at the end throws, and
  // process::Cancelled when the caller's cancellation ends a docker call: not a failed step.
  static models::EnvironmentStatus start(const models::Project& project, bool allow_hosts_edit);
  // Throws Error naming the project folder when it is not a folder any more: docker would
  // create it, empty and owned by root, as the source of the app container's mount.
  static void require_project_folder(const models::Project& project);
  // Removes the containers, drops the router's route (failure ignored), then the network once
  // the router has left it; a network that stays is said in the build log.
  static models::EnvironmentStatus stop(const models::Project& project);
  // The live state: running (healthy or degraded), error (leftovers, or an app the engine keeps
  // restarting, with its last log line) or stopped.
  // Throws when docker cannot list the containers: a status check that fails tells nothing.
  static models::EnvironmentStatus status(const models::Project& project);
  // The same live state from a listing of every Harvoke container read a moment ago
  // (DockerManager::list_harvoke_containers), so that many projects cost one docker run; the
  // app's address comes from the listing's published ports.
  static models::EnvironmentStatus status(const models::Project& project,
                                          const std::vector<models::ContainerInfo>& harvoke_containers);

  // The app's last `count` log lines ("laravel" log file or "dev-server" output), one read time.
  static std::vector<models::LogEntry> get_logs(const models::Project& project, uint32_t count);
  // Runs a shell command in the app or first worker container, or SQL through the database
  // client. What the command itself does wrong is data in the result, never an error.
  static models::ExecResult exec_command(const models::Project& project, const std::string& command,
                                         models::CommandTarget target, bool expanded);
  // A container's recent output with its error stream after it.
  static std::string get_docker_logs(const std::string& container, uint32_t tail);

  // Makes the app container's APP_URL and ASSET_URL what the project wants now (a live tunnel's
  // address or the local one), re-creating the container only when they differ.
  static void apply_app_url(const models::Project& project);
  // Goes back to the local address after a tunnel has ended.
  static void restore_local_app_url(const models::Project& project);
};

}  // namespace harvoke::environment
