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

runtime_status::RuntimeFacts DockerInstall::runtime_facts() {
  runtime_status::RuntimeFacts facts;
  facts.brew = find_brew();
  facts.legacy_app = path_exists(system_paths().docker_app);
  if (docker_engine_running()) {
    facts.client_version = version_answer({"version", "--format", "{{.Client.Version}}"}, kClientVersionLimit);
    // A socket alone may be stale: the engine runs only when it answers this second probe.
    facts.server_version = docker_server_version();
  }
  facts.colima_managed = colima_managed_by_brew(facts.brew);
  if constexpr (platform::kContainerRuntime == platform::ContainerRuntime::SystemEngine) {
    facts.docker_command = which("docker").has_value();
  }
  return facts;
}

models::SystemRefresh DockerInstall::refresh_system() {
  return runtime_status::decide(platform::kContainerRuntime, runtime_facts());
}

models::SetupStatus DockerInstall::setup_status() { return refresh_system().setup; }

}  // namespace harvoke::docker_install
