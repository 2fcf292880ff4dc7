#include <fstream>

#include <gtest/gtest.h>

#include "docker_install.h"
#include "support/fake_runtime.h"

namespace harvoke::docker_install {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).put('\n');
}

#ifdef __APPLE__
struct StatusCase {
  std::string name;
  bool brew = false;
  bool colima_formula = false;
  bool docker_formula = false;
  std::string server_version;  // what the engine prints; empty: it does not answer
  bool colima_socket = false;
  bool docker_app = false;

  std::string next_step;
  std::string setup_message;
  std::optional<std::string> docker_message;
  bool running = false;
  std::optional<std::string> version;
  std::optional<std::string> cli_version;
};

const char* const kBrewPlan = "Harvoke will install Homebrew, then Colima and the Docker CLI.";
const char* const kDockerPlan = "Colima and Docker CLI will be installed with Homebrew (no Docker Desktop app).";

TEST(RuntimeStatusTest, NextStepAndMessagesFollowWhatIsInstalledAndRunning) {
  const std::vector<StatusCase> cases = {
      {.name = "nothing",
       .next_step = "brew",
       .setup_message = kBrewPlan,
       .docker_message = "Click Install to set up Homebrew and Colima — no Terminal."},
      {.name = "another engine answers without Homebrew",
       .server_version = "27.1.1\n",
       .next_step = "brew",
       .setup_message = kBrewPlan,
       .running = true,
       .version = "27.1.1",
       .cli_version = "27.0.3"},
      {.name = "colima without the docker formula",
       .brew = true,
       .colima_formula = true,
       .next_step = "docker",
       .setup_message = kDockerPlan,
       .docker_message = "Click Install to run brew install colima docker."},
      {.name = "stale Colima socket",
       .brew = true,
       .colima_formula = true,
       .docker_formula = true,
       .colima_socket = true,
       .next_step = "start",
       .setup_message = "Start Colima to finish setup.",
       .docker_message = "Colima is installed but not running. Click Start Colima to continue.",
       .cli_version = "27.0.3"},
      {.name = "engine prints only white space",
       .brew = true,
       .colima_formula = true,
       .docker_formula = true,
       .server_version = "  \n",
       .next_step = "start",
       .setup_message = "Start Colima to finish setup.",
       .docker_message = "Colima is installed but not running. Click Start Colima to continue."},
      {.name = "ready",
       .brew = true,
       .colima_formula = true,
       .docker_formula = true,
       .server_version = "27.1.1",
       .next_step = "ready",
       .setup_message = "Harvoke is ready to use.",
       .running = true,
       .version = "27.1.1",
       .cli_version = "27.0.3"},
      {.name = "leftover Docker.app",
       .docker_app = true,
       .next_step = "brew",
       .setup_message = kBrewPlan,
       .docker_message = "Legacy Docker Desktop.app found — Harvoke uses Colima instead. You can ignore or remove Docker.app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRuntime runtime;
    if (c.brew) runtime.install_brew();
    runtime.formulas(c.colima_formula, c.docker_formula);
    if (!c.server_version.empty()) {
      runtime.fakes.on("docker", {"version", "--format", "{{.Server.Version}}"}, {.out = c.server_version});
    } else {
      runtime.engine(false);
    }
    runtime.fakes.on("docker", {"version", "--format", "{{.Client.Version}}"}, {.out = "27.0.3\n"});
    if (c.colima_socket) touch(runtime.home.home() / ".colima" / "default" / "docker.sock");
    if (c.docker_app) fs::create_directories(runtime.docker_app());

    const auto refresh = DockerInstall::refresh_system();
    const bool managed = c.colima_formula && c.docker_formula;
    const std::optional<std::string> brew_path = c.brew ? std::optional(runtime.brew().string()) : std::nullopt;

    const auto& setup = refresh.setup;
    EXPECT_TRUE(setup.supported);
    EXPECT_EQ(setup.next_step, c.next_step);
    EXPECT_EQ(setup.message, c.setup_message);
    EXPECT_EQ(setup.brew_installed, c.brew);
    EXPECT_EQ(setup.brew_path, brew_path);
    EXPECT_EQ(setup.docker_installed, managed);
    EXPECT_EQ(setup.docker_managed_by_brew, managed);
    EXPECT_EQ(setup.docker_running, c.running);
    EXPECT_EQ(setup.ready, c.brew && managed && c.running);
    EXPECT_EQ(setup.install_method, "colima");
    EXPECT_EQ(setup.docker_app_present, c.docker_app);
    EXPECT_EQ(setup.docker_orphan_app, c.docker_app);

    const auto& docker = refresh.docker;
    EXPECT_EQ(docker.message, c.docker_message);
    EXPECT_EQ(docker.available, c.running);
    EXPECT_EQ(docker.running, c.running);
    EXPECT_EQ(docker.installed, managed);
    EXPECT_EQ(docker.version, c.version);
    EXPECT_EQ(docker.cli_version, c.cli_version);
    EXPECT_EQ(docker.can_auto_install, c.brew && !managed);
    EXPECT_EQ(docker.install_method, "colima");
    EXPECT_EQ(docker.brew_installed, c.brew);
    EXPECT_EQ(docker.brew_path, brew_path);
    EXPECT_EQ(docker.docker_app_present, c.docker_app);
  }
}

#else
// Here the engine is the machine's own docker.io: Homebrew and Colima play no part, nothing is
// installed automatically, and the messages name the package and the service.
TEST(RuntimeStatusTest, LinuxNamesTheDockerPackageAndService) {
  struct LinuxCase {
    std::string name;
    bool docker_command;
    bool engine_answers;
    std::string next_step;
    std::optional<std::string> message;  // also the Docker status's; none when ready
  };
  const LinuxCase cases[] = {
      {"no docker command", false, false, "docker", "Docker is not installed: install the docker.io package."},
      {"engine stopped", true, false, "start", "Docker is installed but not running: start the docker service."},
      {"ready", true, true, "ready", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRuntime runtime;
    runtime.install_brew();  // a Homebrew found here changes nothing
    runtime.formulas(true, true);
    runtime.engine(c.engine_answers);
    if (!c.docker_command) fs::remove(runtime.fakes.bin_dir() / "docker");

    const auto refresh = DockerInstall::refresh_system();
    const auto& setup = refresh.setup;
    EXPECT_EQ(setup.next_step, c.next_step);
    EXPECT_EQ(setup.message, c.message.value_or("Harvoke is ready to use."));
    EXPECT_EQ(setup.docker_installed, c.docker_command);
    EXPECT_EQ(setup.ready, c.engine_answers);
    EXPECT_EQ(setup.install_method, "docker.io");
    const auto& docker = refresh.docker;
    EXPECT_EQ(docker.message, c.message);
    EXPECT_EQ(docker.available, c.engine_answers);
    EXPECT_EQ(docker.installed, c.docker_command);
    EXPECT_FALSE(docker.can_auto_install);
    EXPECT_EQ(docker.install_method, "docker.io");
  }
}
#endif

TEST(RuntimeStatusTest, EngineSocketsCountWhenTheEngineDoesNotAnswer) {
  testing::FakeRuntime runtime;
  runtime.engine(false);
  EXPECT_FALSE(DockerInstall::docker_engine_running());

  for (const auto& socket : {runtime.home.home() / ".docker" / "run" / "docker.sock", runtime.system_socket()}) {
    SCOPED_TRACE(socket);
    touch(socket);
    EXPECT_TRUE(DockerInstall::docker_engine_running());
    fs::remove(socket);
  }
}

TEST(RuntimeStatusTest, FormulasAreAskedOfBrewOnlyWhenThereIsOne) {
  testing::FakeRuntime runtime;
  EXPECT_FALSE(DockerInstall::colima_managed_by_brew(std::nullopt));

  runtime.install_brew();
  runtime.formulas(false, true);
  EXPECT_FALSE(DockerInstall::colima_managed_by_brew(runtime.brew().string()));
  EXPECT_EQ(runtime.fakes.args("brew"), (std::vector<testing::Args>{{"list", "--formula", "colima"}}));
}

}  // namespace
}  // namespace harvoke::docker_install
