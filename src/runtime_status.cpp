/*
 * Maps the facts of one probe pass to a runtime plan, then copies that plan and the raw facts into
 * the setup and Docker records. The runtime picks one of two planners, and each tests what is
 * missing in order of dependency, so the first gap names the next step. Both records are filled
 * from the same plan, which keeps their installed state and install method in agreement.
 */
#include "runtime_status.h"

namespace harvoke::runtime_status {

namespace {

const char* const kLegacyAppMessage =
    "Legacy Docker Desktop.app found — Harvoke uses Colima instead. You can ignore or remove Docker.app.";

// Where the runtime stands and what the user needs next, and the two messages that say so.
struct RuntimePlan {
  // The plain pointers refer to string literals, which outlive the plan; a pointer into a
  // temporary string would dangle by the time decide() reads it.
  const char* install_method;
  bool installed;  // the runtime the plan installs is there
  bool ready;
  bool can_auto_install;
  const char* step;
  const char* setup_message;
  // None when the engine runs, as there is then nothing to tell the user about it.
  std::optional<std::string> docker_message;
};

// Homebrew installs Colima with the docker command-line tool, and Colima runs the engine.
RuntimePlan colima_plan(const RuntimeFacts& facts, bool running) {
  const bool brew = facts.brew.has_value();
  const bool managed = facts.colima_managed;
  // While the engine is stopped, a leftover Docker Desktop app takes precedence over the install
  // hint.
  const auto stopped_message = [&](const char* install_hint) -> std::optional<std::string> {
    if (running) return std::nullopt;
    return facts.legacy_app ? kLegacyAppMessage : install_hint;
  };
  const auto plan = [&](const char* step, const char* setup_message, std::optional<std::string> docker_message) {
    // An engine that answers is not enough for ready: with brew missing but a server version
    // present, the plan still says "brew" and is not ready, yet carries no Docker message.
    return RuntimePlan{"colima", managed, brew && managed && running, brew && !managed, step, setup_message,
                       std::move(docker_message)};
  };
  // Brew is tested before the formulas because they are installed through it.
  if (!brew) {
    return plan("brew", "Harvoke will install Homebrew, then Colima and the Docker CLI.",
                stopped_message("Click Install to set up Homebrew and Colima — no Terminal."));
  }
  if (!managed) {
    return plan("docker", "Colima and Docker CLI will be installed with Homebrew (no Docker Desktop app).",
                stopped_message("Click Install to run brew install colima docker."));
  }
  // Brew and both formulas are present by now, so a running engine is the last condition and this
  // step agrees with the plan's ready flag.
  if (running) return plan("ready", "Harvoke is ready to use.", std::nullopt);
  return plan("start", "Start Colima to finish setup.",
              "Colima is installed but not running. Click Start Colima to continue.");
}

// The machine's own engine from Debian's docker.io package, run by the docker service; Harvoke
// installs nothing here.
RuntimePlan system_engine_plan(const RuntimeFacts& facts, bool running) {
  // The command alone counts as installed; whether the engine answers decides only between "start"
  // and "ready".
  const bool installed = facts.docker_command;
  // One text serves both records, and the flag leaves the Docker one empty once all is ready.
  const auto plan = [&](const char* step, const char* message, bool with_docker_message) {
    return RuntimePlan{"docker.io", installed, installed && running, false, step, message,
                       with_docker_message ? std::optional<std::string>(message) : std::nullopt};
  };
  if (!installed) return plan("docker", "Docker is not installed: install the docker.io package.", true);
  if (!running) return plan("start", "Docker is installed but not running: start the docker service.", true);
  return plan("ready", "Harvoke is ready to use.", false);
}

}  // namespace

models::SystemRefresh decide(platform::ContainerRuntime runtime, const RuntimeFacts& facts) {
  // Only a server version proves that the engine runs; a client version is passed on but decides
  // nothing.
  const bool running = facts.server_version.has_value();
  RuntimePlan plan = runtime == platform::ContainerRuntime::Colima ? colima_plan(facts, running)
                                                                   : system_engine_plan(facts, running);
  const bool brew = facts.brew.has_value();
  const bool managed = facts.colima_managed;

  models::SystemRefresh refresh;
  models::SetupStatus& setup = refresh.setup;
  setup.supported = true;
  setup.brew_installed = brew;
  setup.brew_path = facts.brew;
  // Under Colima this means that brew lists both formulas, so a docker command from elsewhere does
  // not count.
  setup.docker_installed = plan.installed;
  setup.docker_running = running;
  setup.ready = plan.ready;
  setup.next_step = plan.step;
  setup.install_method = plan.install_method;
  setup.message = plan.setup_message;
  setup.docker_managed_by_brew = managed;
  setup.docker_app_present = facts.legacy_app;
  setup.docker_orphan_app = facts.legacy_app;

  models::DockerStatus& docker = refresh.docker;
  docker.available = running;
  docker.installed = plan.installed;
  docker.running = running;
  docker.version = facts.server_version;
  docker.cli_version = facts.client_version;
  // Moving empties only this message; the plan members read below are a flag and a pointer, which
  // stay valid.
  docker.message = std::move(plan.docker_message);
  docker.can_auto_install = plan.can_auto_install;
  docker.install_method = plan.install_method;
  docker.brew_installed = brew;
  docker.brew_path = facts.brew;
  docker.docker_managed_by_brew = managed;
  docker.docker_app_present = facts.legacy_app;
  return refresh;
}

}  // namespace harvoke::runtime_status
