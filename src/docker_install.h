// The container runtime: locating Homebrew and the tools it installed, preparing every docker
// process (the Colima socket, Homebrew's PATH and the repair of a Docker Desktop credential
// setting), probing the runtime's state, and installing Homebrew, Colima and the docker CLI
// on background threads that report through the shared progress record.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docker_install_progress.h"
#include "models.h"
#include "process.h"
#include "runtime_status.h"

namespace harvoke::docker_install {

// The fixed places where brew is looked for before PATH, in order (Apple silicon, then Intel).
// Tests point them into a temporary folder.
std::vector<std::filesystem::path> brew_locations();
void set_brew_locations(std::vector<std::filesystem::path> locations);

// Fixed places outside the home folder that the runtime status looks at. Tests point them
// into a temporary folder.
struct SystemPaths {
  std::filesystem::path docker_app = "/Applications/Docker.app";  // a leftover Docker Desktop
  std::filesystem::path docker_socket = "/var/run/docker.sock";
};
SystemPaths system_paths();
void set_system_paths(SystemPaths paths);

// "/usr/bin/which PROGRAM" (no time limit): its trimmed answer when it succeeded and names an
// existing path.
std::optional<std::string> which(std::string_view program);

// The PATH a docker or colima process gets so that it finds Homebrew's tools: brew's folder,
// ":" and the inherited PATH. None when PATH already holds that folder as one entry.
std::optional<std::string> path_with_brew_folder(const std::string& brew);

// Settings key of the Homebrew install script's address; the official one by default.
inline constexpr const char* kHomebrewInstallUrlKey = "homebrew_install_url";
inline constexpr const char* kDefaultHomebrewInstallUrl = "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh";

class DockerInstall {
 public:
  // ---- Locating tools and preparing docker ----
  static std::optional<std::string> find_brew();
  // PREFIX/bin/TOOL, with the prefix from `brew --prefix`, when that file exists.
  static std::optional<std::string> brew_tool_path(const std::string& brew, const std::string& tool);
  // Homebrew's docker when there is one, else "docker" from PATH.
  static std::string docker_binary();
  // The docker program with DOCKER_HOST (Colima's socket) and PATH (Homebrew's tools) set
  // where needed; the caller appends the arguments.
  static process::Command docker_command();
  // Runs the program, waiting at most 5 seconds; none when it did not start or end in time.
  static std::optional<process::Output> command_output(const std::string& program, const std::vector<std::string>& args);
  // Prepares and runs docker with the three arguments, waiting at most `limit` for both.
  static std::optional<process::Output> docker_output(const std::array<std::string, 3>& args,
                                                      std::chrono::milliseconds limit);

  // ---- Runtime status (every probe that fails or runs out of time counts as "no") ----
  // One probe pass: Homebrew and its formulas, a leftover Docker.app, the engine's versions and,
  // for the machine's own engine, the docker command.
  static runtime_status::RuntimeFacts runtime_facts();
  // The probe pass decided by this platform's rules (runtime_status::decide).
  static models::SystemRefresh refresh_system();
  static models::SetupStatus setup_status();
  // An engine answers, or one of the known engine sockets exists.
  static bool docker_engine_running();
  // The engine's version when it answers within 3 seconds.
  static std::optional<std::string> docker_server_version();
  // Whether brew lists both the colima and the docker formula; false without brew.
  static bool colima_managed_by_brew(const std::optional<std::string>& brew);

  // ---- Installer results and the shared progress ----
  static models::WorkflowStep step(std::string name, std::string status,
                                   std::optional<std::string> message = std::nullopt);
  // A failed run: phase "error", finished, percent 0, with the install log.
  static models::DockerInstallResult fail(std::string message, std::vector<models::WorkflowStep> steps);
  // A successful run: finished, percent 100, with the install log.
  static models::DockerInstallResult succeed(std::string phase, std::string message,
                                             std::vector<models::WorkflowStep> steps, bool started_install,
                                             bool opened_app);
  // Replaces steps, message, phase and percent; a damaged record is left alone.
  static void update_progress(const SharedInstallProgress& progress, const std::vector<models::WorkflowStep>& steps,
                              std::string message, std::string phase, uint8_t percent);
  // A copy of the record (empty when damaged) with the install log.
  static models::DockerInstallResult snapshot(const SharedInstallProgress& progress);

  // Runs on the installer thread, reporting through the progress; its result is stored.
  using Installer = std::function<models::DockerInstallResult(const SharedInstallProgress&)>;
  // Starts `installer` on a detached thread unless one already runs, and answers the progress
  // at once. A new run clears the install log.
  static models::DockerInstallResult start_operation(const SharedInstallProgress& progress,
                                                     std::vector<models::WorkflowStep> first_steps,
                                                     std::string first_phase, std::string first_message,
                                                     Installer installer);

  // ---- Homebrew ----
  // Installs Homebrew through the administrator prompt on an installer thread.
  static models::DockerInstallResult start_brew_install(const SharedInstallProgress& progress);
  static models::DockerInstallResult install_brew_sync(const SharedInstallProgress& progress);

  // ---- Colima ----
  // Starts Colima with the profile's size, its output streamed into the install log and a
  // heartbeat written to `progress` (may be null) every second. Answers whether colima start
  // succeeded; throws Error when colima cannot be found or started.
  static bool run_colima_start_logged(const SharedInstallProgress& progress, const std::optional<std::string>& brew,
                                      models::ColimaProfile profile);
  // Starts Colima on the calling thread unless the engine already answers, then waits for it.
  static models::DockerInstallResult start_colima_if_needed(models::ColimaProfile profile);
  // Whether the engine answers within `attempts` probes, one second apart.
  static bool wait_for_docker_engine(unsigned attempts = 180);
  // The probes given to the engine right after a Colima start that the user is waiting on.
  static constexpr unsigned kStartedEngineAttempts = 120;
  // Restarts a running Colima with the profile's size. Throws Error.
  static models::ColimaBoostStatus apply_colima_profile(models::ColimaProfile profile);

  // ---- Colima and the docker CLI ----
  // Installs both with brew and starts Colima on an installer thread; starts Colima in place
  // when both are already installed.
  static models::DockerInstallResult start_docker_install(const SharedInstallProgress& progress);
  static models::DockerInstallResult install_colima_via_brew_sync(const SharedInstallProgress& progress);
};

}  // namespace harvoke::docker_install
