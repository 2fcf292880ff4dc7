// Commands that show and change the size of the Colima machine.
#include <exception>
#include <string>
#include <vector>

#include "commands/command_groups.h"
#include "commands/environment_commands.h"
#include "commands/runtime_setup_commands.h"
#include "commands/tasks.h"
#include "db.h"
#include "docker_install.h"

namespace harvoke::commands {

namespace {

// A project to build again on the resized machine, with its own hosts choice.
struct ProjectToRestart {
  std::string id;
  bool use_hosts = false;
};

models::ColimaBoostStatus get_colima_boost(AppState& state) {
  return models::ColimaBoostStatus::of(colima_profile_from_state(state));
}

std::vector<ProjectToRestart> list_running(AppState& state) {
  return state.db.with([](db::Database& db) {
    std::vector<ProjectToRestart> running;
    for (const auto& project : db.list_projects()) {
      if (project.status == models::ProjectStatus::Starting || project.status == models::ProjectStatus::Running) {
        running.push_back({project.id, project.use_hosts});
      }
    }
    return running;
  });
}

models::ColimaBoostStatus set_colima_boost_blocking(models::ColimaProfile profile) {
  return docker_install::DockerInstall::apply_colima_profile(profile);
}

// The size is stored only once Colima took it: a failed switch (no Colima at all, as on a
// machine whose Docker is the system's own engine) must not show a size that was never applied.
models::ColimaBoostStatus set_colima_boost(AppState& state, std::string mode) {
  const auto profile = models::colima_profile_from_setting(mode);
  const auto to_restart = list_running(state);
  const auto status = tasks::run_blocking_result([profile] { return set_colima_boost_blocking(profile); });
  state.db.with([profile](db::Database& db) { db.set_setting(kColimaProfileKey, db::enum_str(profile)); });
  // One build at a time; a failed one does not keep the others from starting.
  for (const auto& project : to_restart) {
    try {
      start_environment(state, project.id, project.use_hosts);
    } catch (const std::exception&) {
    }
  }
  return status;
}

}  // namespace

std::span<const Command> colima_commands() {
  static const Command commands[] = {
      sync_command("get_colima_boost", get_colima_boost),
      async_command("set_colima_boost", set_colima_boost, "mode"),
  };
  return commands;
}

}  // namespace harvoke::commands
