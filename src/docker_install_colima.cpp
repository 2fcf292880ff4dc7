// Starting Colima, waiting for its engine, and restarting it with another machine size.
#include "docker_install.h"
#include "install_log.h"
#include "install_supervision.h"
#include "sleeper.h"
#include "text.h"

namespace harvoke::docker_install {

namespace {

const char* const kStartStep = "Start Colima";

// Homebrew's own copy wins; PATH is searched when brew is absent or has no colima tool to offer.
std::optional<std::string> locate_colima(const std::optional<std::string>& brew) {
  if (brew) {
    if (auto colima = DockerInstall::brew_tool_path(*brew, "colima")) return colima;
  }
  return which("colima");
}

// colima finds the tools it drives through Homebrew's folder on PATH.
process::Command colima_command(const std::string& colima, const std::optional<std::string>& brew,
                                std::vector<std::string> args) {
  process::Command command{colima, std::move(args), {}};
  if (brew) {
    // When no path comes back for the brew folder, PATH is left unset here and the command is
    // still returned.
    if (auto path = path_with_brew_folder(*brew)) command.set_env("PATH", *path);
  }
  return command;
}

}  // namespace

// Failure has two forms that callers must both handle: false when the supervised run did not
// succeed, and Error when the binary is missing or the process cannot be started. `progress` may
// be null, as in the two callers in this file that have no record to update.
bool DockerInstall::run_colima_start_logged(const SharedInstallProgress& progress, const std::optional<std::string>& brew,
                                            models::ColimaProfile profile) {
  const auto colima = locate_colima(brew);
  if (!colima) throw Error("colima binary not found. Run brew install colima.");
  install_log::InstallLog::append("$ " + *colima + " start");
  const auto command =
      colima_command(*colima, brew,
                     {"start", "--cpu", std::to_string(models::colima_profile_cpu(profile)), "--memory",
                      std::to_string(models::colima_profile_memory_gb(profile))});
  try {
    return run_supervised(command, progress, kColimaStartSupervision);
  } catch (const process::StartError& error) {
    throw Error("Failed to start colima: " + error.reason());
  }
}

// Probes once per attempt and sleeps a second after each failed probe, the last one included. With
// 3 attempts an engine that stays silent costs three probes plus 3 seconds of sleep before false;
// 0 attempts returns false without probing.
bool DockerInstall::wait_for_docker_engine(unsigned attempts) {
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    // Needs a real version answer. docker_engine_running would also accept a leftover socket file
    // and could end the wait before the engine responds.
    if (docker_server_version()) return true;
    sleeper::sleep_for(std::chrono::seconds(1));
  }
  return false;
}

// Blocks its caller through both the start and the wait, and reports through the returned result
// alone.
models::DockerInstallResult DockerInstall::start_colima_if_needed(models::ColimaProfile profile) {
  const auto brew = find_brew();
  // Both formulas, colima and docker, must be listed by brew. A colima found elsewhere on PATH
  // does not pass this check, although locate_colima could find it.
  if (!colima_managed_by_brew(brew)) {
    models::DockerInstallResult result;
    result.phase = "error";
    result.message = "Install Colima first using the Install button.";
    result.finished = true;
    return result.with_logs();
  }
  if (docker_server_version()) {
    return succeed("ready", "Colima is already running.", {step(kStartStep, "done")}, false, false);
  }

  std::vector<models::WorkflowStep> steps{step(kStartStep, "running")};
  try {
    if (!run_colima_start_logged(nullptr, brew, profile)) return fail("colima start failed.", steps);
  } catch (const Error& error) {
    return fail(error.message(), steps);
  }
  // A successful start command is not enough for success: the engine must also answer.
  if (wait_for_docker_engine(DockerInstall::kStartedEngineAttempts)) {
    return succeed("starting", "Colima is running.", {step(kStartStep, "done")}, false, true);
  }
  steps = {step(kStartStep, "error", "Colima started but Docker is not responding yet.")};
  return fail("Colima started but Docker is not responding yet. Try again in a moment.", steps);
}

models::ColimaBoostStatus DockerInstall::apply_colima_profile(models::ColimaProfile profile) {
  const auto brew = find_brew();
  if (!colima_managed_by_brew(brew)) throw Error("Colima is not installed.");
  const auto status = models::ColimaBoostStatus::of(profile);
  // A stopped machine takes the new size when it is next started.
  if (!docker_engine_running()) return status;

  install_log::InstallLog::append(text::format("Applying Colima profile {} ({} CPU, {} GB RAM)",
                                               {status.mode, std::to_string(status.cpu), std::to_string(status.memory_gb)}));
  const auto colima = locate_colima(brew);
  if (!colima) throw Error("colima binary not found.");
  install_log::InstallLog::append("$ " + *colima + " stop");
  process::Output stopped;
  try {
    // Run directly rather than supervised, so that the captured stderr can go into the error
    // below.
    stopped = process::run(colima_command(*colima, brew, {"stop"}));
  } catch (const process::StartError& error) {
    throw Error("Failed to stop colima: " + error.reason());
  }
  // Ends here when the stop fails, so the start with the new size is not attempted after it.
  if (!stopped.success()) throw Error("colima stop failed: " + stopped.stderr_text());

  // colima's own exit status is not judged: the engine answering is what counts.
  run_colima_start_logged(nullptr, brew, profile);
  if (!wait_for_docker_engine(DockerInstall::kStartedEngineAttempts)) throw Error("Colima restarted but Docker is not responding yet.");
  return status;
}

}  // namespace harvoke::docker_install
