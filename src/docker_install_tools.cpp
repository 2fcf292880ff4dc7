// Colima and the docker CLI, installed with brew and started without Docker Desktop.
#include "docker_install.h"
#include "install_log.h"
#include "install_supervision.h"
#include "text.h"

namespace harvoke::docker_install {

namespace {

const char* const kBrewStep = "brew install colima docker";
const char* const kStartStep = "Start Colima";

// brew install colima docker under supervision: whether it succeeded. Throws Error when brew
// cannot be started.
bool run_brew_install(const SharedInstallProgress& progress, const std::string& brew) {
  const std::vector<std::string> args{"install", "colima", "docker"};
  install_log::InstallLog::append("$ " + brew + " " + text::join(args, " "));
  try {
    return run_supervised({brew, args, {}}, progress, kBrewInstallSupervision);
  } catch (const process::StartError& error) {
    throw Error("Failed to start brew: " + error.reason());
  }
}

// brew's last words, ending with its exit code line.
std::string brew_failure_message() {
  // Has to be read straight after the failed run, before anything else is logged. Three lines a, b
  // and c become "brew install failed: a | b | c".
  const auto last = install_log::InstallLog::tail(3);
  if (last.empty()) return "brew install colima docker failed.";
  return "brew install failed: " + text::join(last, " | ");
}

// Starts Colima with the normal size; the failed result when it did not start.
std::optional<models::DockerInstallResult> start_colima_failure(const SharedInstallProgress& progress,
                                                                const std::string& brew,
                                                                const std::vector<models::WorkflowStep>& steps) {
  // Turns both kinds of failure, a false return and an Error, into one result. An empty return
  // means only that the start command succeeded; callers still have to wait for the engine.
  try {
    if (DockerInstall::run_colima_start_logged(progress, brew, models::ColimaProfile::Normal)) return std::nullopt;
    return DockerInstall::fail("colima start failed.", steps);
  } catch (const Error& error) {
    return DockerInstall::fail(error.message(), steps);
  }
}

// Colima already installed: only start it.
models::DockerInstallResult start_installed_colima(const SharedInstallProgress& progress, const std::string& brew) {
  // The brew step is listed as done although nothing is installed in this run, so the list has the
  // same two steps as a full installation.
  std::vector<models::WorkflowStep> steps{DockerInstall::step(kBrewStep, "done"), DockerInstall::step(kStartStep, "running")};
  DockerInstall::update_progress(progress, steps, "Colima already installed — starting…", "starting", 90);
  if (auto failure = start_colima_failure(progress, brew, steps)) return *failure;
  if (!DockerInstall::wait_for_docker_engine(DockerInstall::kStartedEngineAttempts)) {
    return DockerInstall::fail("Colima started but Docker is not responding yet.", steps);
  }
  steps.back().status = "done";
  return DockerInstall::succeed("starting", "Colima is running.", steps, false, true);
}

}  // namespace

// Takes one of three paths. Without brew it fails at once, and with both formulas present it
// starts Colima on the calling thread; neither touches the progress record. Otherwise the
// installation goes to the background and the result is its first snapshot.
models::DockerInstallResult DockerInstall::start_docker_install(const SharedInstallProgress& progress) {
  const auto brew = find_brew();
  if (!brew) return fail("Install Homebrew first.", {step("Install Homebrew", "error", "Required before Docker")});
  if (colima_managed_by_brew(brew)) return start_colima_if_needed(models::ColimaProfile::Normal);
  return start_operation(progress, {step(kBrewStep, "running")}, "docker", "Installing Colima and Docker CLI with Homebrew…",
                         install_colima_via_brew_sync);
}

// Runs as the installer of start_operation: stages are published with update_progress, and the
// returned result is stored as the end of the run.
models::DockerInstallResult DockerInstall::install_colima_via_brew_sync(const SharedInstallProgress& progress) {
  const auto brew = find_brew();
  if (!brew) return fail("Homebrew not found.", {step("Install Homebrew", "error")});
  // Checked again because this runs later, on another thread; formulas that have appeared since
  // then only need starting.
  if (colima_managed_by_brew(brew)) return start_installed_colima(progress, *brew);

  std::vector<models::WorkflowStep> steps{step(kBrewStep, "running", "Terminal-only setup — no Docker Desktop app.")};
  update_progress(progress, steps, "Running brew install colima docker…", "docker", 20);
  try {
    if (!run_brew_install(progress, *brew)) return fail(brew_failure_message(), steps);
  } catch (const Error& error) {
    return fail(error.message(), steps);
  }
  // brew's success alone is not accepted: both formulas must now be listed, and brew itself is
  // looked up afresh.
  if (!colima_managed_by_brew(find_brew())) return fail("brew finished but colima/docker were not found.", steps);

  // Up to here the list holds just the brew step. After the next line front() is brew and back()
  // is the Colima start, which the final status change relies on.
  steps.front() = step(kBrewStep, "done", "Colima and Docker CLI installed");
  steps.push_back(step(kStartStep, "running"));
  update_progress(progress, steps, "Starting Colima…", "starting", 92);
  // The steps passed here already show brew as done, so a failed start is not reported as a failed
  // installation.
  if (auto failure = start_colima_failure(progress, *brew, steps)) return *failure;
  if (!wait_for_docker_engine()) {
    return fail("Colima started but Docker is not responding yet. Try Start Colima again.", steps);
  }
  steps.back().status = "done";
  // started_install is true here, unlike in start_installed_colima, because brew did install
  // something in this run.
  return succeed("starting", "Colima is running. Harvoke can start Laravel containers.", steps, true, true);
}

}  // namespace harvoke::docker_install
