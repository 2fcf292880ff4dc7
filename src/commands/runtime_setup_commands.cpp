// Commands that detect and install Homebrew, Colima and the docker CLI and start Colima. The
// installers report through the shared progress in AppState, which the status command reads.
#include "commands/runtime_setup_commands.h"

#include "commands/command_groups.h"
#include "commands/tasks.h"
#include "docker.h"
#include "docker_install.h"

namespace harvoke::commands {

namespace {

using docker_install::DockerInstall;

// run_blocking takes the function itself as the job; the calling thread waits until the refresh
// has answered.
models::SystemRefresh refresh_system_status(AppState&) { return tasks::run_blocking(DockerInstall::refresh_system); }

models::SetupStatus get_setup_status(AppState&) { return DockerInstall::setup_status(); }

// Even a harvoke::Error thrown by the check comes back under the "Background task failed: " text,
// since run_blocking passes no error on unchanged.
models::DockerStatus check_docker(AppState&) { return tasks::run_blocking(docker::DockerManager::check); }

models::DockerInstallResult install_brew(AppState& state) {
  if (DockerInstall::setup_status().brew_installed) {
    return DockerInstall::succeed("brew", "Homebrew is already installed.", {}, false, false);
  }
  return DockerInstall::start_brew_install(state.docker_install);
}

// With both formulas already installed, Colima is started here on the main thread.
models::DockerInstallResult install_docker(AppState& state) {
  if (DockerInstall::colima_managed_by_brew(DockerInstall::find_brew())) {
    return DockerInstall::start_colima_if_needed(colima_profile_from_state(state));
  }
  // The installer is handed the shared progress record, the same one docker_install_status takes
  // its snapshot from.
  return DockerInstall::start_docker_install(state.docker_install);
}

models::DockerInstallResult docker_install_status(AppState& state) {
  return DockerInstall::snapshot(state.docker_install);
}

models::DockerInstallResult start_colima(AppState& state) {
  // The setting is read before the job is handed over, so the job holds just a copy of the profile
  // and never touches AppState or the database from the blocking pool.
  const auto profile = colima_profile_from_state(state);
  return tasks::run_blocking([profile] { return DockerInstall::start_colima_if_needed(profile); });
}

}  // namespace

models::ColimaProfile colima_profile_from_state(AppState& state) {
  // A harvoke::Error from the lookup or the parsing ends in the normal size, so a database problem
  // does not stop Colima from being started. Other exception types still pass through.
  try {
    const auto stored = state.db.with([](db::Database& db) { return db.get_setting(kColimaProfileKey); });
    return models::colima_profile_from_setting(stored.value_or(""));
  } catch (const Error&) {
    return models::ColimaProfile::Normal;
  }
}

// The table is static because the returned span only points at it; it has to outlive the call.
std::span<const Command> runtime_setup_commands() {
  static const Command commands[] = {
      async_command("refresh_system_status", refresh_system_status),
      sync_command("get_setup_status", get_setup_status),
      async_command("check_docker", check_docker),
      sync_command("install_brew", install_brew),
      sync_command("install_docker", install_docker),
      sync_command("docker_install_status", docker_install_status),
      async_command("start_colima", start_colima),
  };
  return commands;
}

}  // namespace harvoke::commands
