// The container runtime's state in one pass: Homebrew, the colima and docker formulas, the
// engine, and what the user has to do next.
#include <filesystem>

#include "docker_install.h"
#include "platform.h"

namespace harvoke::docker_install {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kClientVersionLimit{2};
constexpr std::chrono::seconds kServerVersionLimit{3};

const char* const kLegacyAppMessage =
    "Legacy Docker Desktop.app found — Harvoke uses Colima instead. You can ignore or remove Docker.app.";

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The trimmed answer of a docker version query, when it succeeded with some text.
std::optional<std::string> version_answer(const std::array<std::string, 3>& args, std::chrono::seconds limit) {
  const auto output = DockerInstall::docker_output(args, limit);
  if (!output || !output->success()) return std::nullopt;
  std::string version = output->stdout_text();
  if (version.empty()) return std::nullopt;
  return version;
}

bool brew_lists(const std::string& brew, const std::string& formula) {
  const auto output = DockerInstall::command_output(brew, {"list", "--formula", formula});
  return output && output->success();
}

// Where the runtime stands and what the user needs next: "brew", "docker", "start" or "ready",
// and the two messages that say so.
struct RuntimePlan {
  const char* install_method;
  bool installed;  // the runtime the plan installs is there
  bool ready;
  bool can_auto_install;
  const char* step;
  const char* setup_message;
  std::optional<std::string> docker_message;
};

#ifdef __APPLE__
// Homebrew installs Colima with the docker command-line tool, and Colima runs the engine.
RuntimePlan runtime_plan(const std::optional<std::string>& brew, bool managed, bool running, bool legacy_app) {
  const auto stopped_message = [&](const char* install_hint) -> std::optional<std::string> {
    if (running) return std::nullopt;
    return legacy_app ? kLegacyAppMessage : install_hint;
  };
  const auto plan = [&](const char* step, const char* setup_message, std::optional<std::string> docker_message) {
    return RuntimePlan{"colima", managed, brew && managed && running, brew && !managed, step, setup_message,
                       std::move(docker_message)};
  };
  if (!brew) {
    return plan("brew", "Harvoke will install Homebrew, then Colima and the Docker CLI.",
                stopped_message("Click Install to set up Homebrew and Colima — no Terminal."));
  }
  if (!managed) {
    return plan("docker", "Colima and Docker CLI will be installed with Homebrew (no Docker Desktop app).",
                stopped_message("Click Install to run brew install colima docker."));
  }
  if (running) return plan("ready", "Harvoke is ready to use.", std::nullopt);
  return plan("start", "Start Colima to finish setup.",
              "Colima is installed but not running. Click Start Colima to continue.");
}
#else
// The machine's own engine from Debian's docker.io package, run by the docker service; Harvoke
// installs nothing here.
RuntimePlan runtime_plan(const std::optional<std::string>&, bool, bool running, bool) {
  const bool installed = which("docker").has_value();
  const auto plan = [&](const char* step, const char* message, bool with_docker_message) {
    return RuntimePlan{"docker.io", installed, installed && running, false, step, message,
                       with_docker_message ? std::optional<std::string>(message) : std::nullopt};
  };
  if (!installed) return plan("docker", "Docker is not installed: install the docker.io package.", true);
  if (!running) return plan("start", "Docker is installed but not running: start the docker service.", true);
  return plan("ready", "Harvoke is ready to use.", false);
}
#endif

}  // namespace

bool DockerInstall::colima_managed_by_brew(const std::optional<std::string>& brew) {
  return brew && brew_lists(*brew, "colima") && brew_lists(*brew, "docker");
}

std::optional<std::string> DockerInstall::docker_server_version() {
  return version_answer({"version", "--format", "{{.Server.Version}}"}, kServerVersionLimit);
}

bool DockerInstall::docker_engine_running() {
  if (docker_server_version()) return true;
  // A socket counts even when nothing listens on it; the status confirms with a second probe.
  if (const auto home = platform::home_dir()) {
    if (path_exists(*home / ".colima" / "default" / "docker.sock")) return true;
    if (path_exists(*home / ".docker" / "run" / "docker.sock")) return true;
  }
  return path_exists(system_paths().docker_socket);
}

models::SystemRefresh DockerInstall::refresh_system() {
  const auto brew = find_brew();
  const bool legacy_app = path_exists(system_paths().docker_app);
  const bool engine_seen = docker_engine_running();
  std::optional<std::string> client_version;
  std::optional<std::string> server_version;
  if (engine_seen) {
    client_version = version_answer({"version", "--format", "{{.Client.Version}}"}, kClientVersionLimit);
    server_version = docker_server_version();
  }
  const bool running = engine_seen && server_version.has_value();
  const bool managed = colima_managed_by_brew(brew);
  RuntimePlan plan = runtime_plan(brew, managed, running, legacy_app);

  models::SystemRefresh refresh;
  models::SetupStatus& setup = refresh.setup;
  setup.supported = true;
  setup.brew_installed = brew.has_value();
  setup.brew_path = brew;
  setup.docker_installed = plan.installed;
  setup.docker_running = running;
  setup.ready = plan.ready;
  setup.next_step = plan.step;
  setup.install_method = plan.install_method;
  setup.message = plan.setup_message;
  setup.docker_managed_by_brew = managed;
  setup.docker_app_present = legacy_app;
  setup.docker_orphan_app = legacy_app;

  models::DockerStatus& docker = refresh.docker;
  docker.available = running;
  docker.installed = plan.installed;
  docker.running = running;
  docker.version = server_version;
  docker.cli_version = client_version;
  docker.message = std::move(plan.docker_message);
  docker.can_auto_install = plan.can_auto_install;
  docker.install_method = plan.install_method;
  docker.brew_installed = brew.has_value();
  docker.brew_path = brew;
  docker.docker_managed_by_brew = managed;
  docker.docker_app_present = legacy_app;
  return refresh;
}

models::SetupStatus DockerInstall::setup_status() { return refresh_system().setup; }

}  // namespace harvoke::docker_install
