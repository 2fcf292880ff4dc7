/*
 * Checks the container engine status at two levels. Some tests pass hand-built RuntimeFacts to
 * runtime_status::decide and compare the setup and Docker records it returns; the others set up a
 * FakeRuntime and let DockerInstall gather the facts from it. The tables spell out next steps and
 * messages, while the flags are mostly worked out from the facts or inputs of the same row. A
 * FakeRuntime has to be fully set up before the DockerInstall call under test, because the probes
 * look at what is there at that moment.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "docker_install.h"
#include "runtime_status.h"
#include "support/fake_runtime.h"

namespace harvoke::docker_install {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because ofstream does not create them and would fail without a
// word, leaving no file. What is written is an ordinary file, not a listening socket, so a test
// that puts it at a docker.sock path shows that the path being there is enough for the probe.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).put('\n');
}

using runtime_status::RuntimeFacts;

// Expected whenever the facts hold no brew path, even if an engine answers or a Docker.app is left
// over, so three rows share this text.
const char* const kBrewPlan = "Harvoke will install Homebrew, then Colima and the Docker CLI.";
const char* const kDockerPlan = "Colima and Docker CLI will be installed with Homebrew (no Docker Desktop app).";

// Homebrew's Colima (macOS): decided here too, from what a probe pass found.
TEST(RuntimeStatusTest, ColimaNextStepAndMessagesFollowWhatIsInstalledAndRunning) {
  // A docker_message of nullopt means the Docker status must carry no message at all, whereas the
  // setup record has one in every row.
  struct StatusCase {
    std::string name;
    RuntimeFacts facts;
    std::string next_step;
    std::string setup_message;
    std::optional<std::string> docker_message;
  };
  const std::string brew = "/opt/homebrew/bin/brew";
  // The rows pin the order of the checks: a missing brew comes first, then Colima not managed,
  // then an engine that does not answer. The second row shows why order matters: it has server
  // version 27.1.1, yet the next step stays "brew".
  const std::vector<StatusCase> cases = {
      {"nothing", {}, "brew", kBrewPlan, "Click Install to set up Homebrew and Colima — no Terminal."},
      {"another engine answers without Homebrew",
       {.client_version = "27.0.3", .server_version = "27.1.1"},
       "brew",
       kBrewPlan,
       std::nullopt},
      {"colima without the docker formula",
       {.brew = brew},
       "docker",
       kDockerPlan,
       "Click Install to run brew install colima docker."},
      {"installed, the engine does not answer (a stale socket)",
       {.brew = brew, .colima_managed = true, .client_version = "27.0.3"},
       "start",
       "Start Colima to finish setup.",
       "Colima is installed but not running. Click Start Colima to continue."},
      {"ready",
       {.brew = brew, .colima_managed = true, .client_version = "27.0.3", .server_version = "27.1.1"},
       "ready",
       "Harvoke is ready to use.",
       std::nullopt},
      {"leftover Docker.app",
       {.legacy_app = true},
       "brew",
       kBrewPlan,
       "Legacy Docker Desktop.app found — Harvoke uses Colima instead. You can ignore or remove Docker.app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refresh = runtime_status::decide(platform::ContainerRuntime::Colima, c.facts);
    // The flags below are worked out from the row's facts, so a new row needs no flags of its own.
    // Installed means managed by Homebrew: the second row has client version 27.0.3 but still
    // expects docker_installed to be false.
    const bool has_brew = c.facts.brew.has_value();
    const bool managed = c.facts.colima_managed;
    const bool running = c.facts.server_version.has_value();

    const auto& setup = refresh.setup;
    EXPECT_TRUE(setup.supported);
    EXPECT_EQ(setup.next_step, c.next_step);
    EXPECT_EQ(setup.message, c.setup_message);
    EXPECT_EQ(setup.brew_installed, has_brew);
    EXPECT_EQ(setup.brew_path, c.facts.brew);
    EXPECT_EQ(setup.docker_installed, managed);
    EXPECT_EQ(setup.docker_managed_by_brew, managed);
    EXPECT_EQ(setup.docker_running, running);
    // All three conditions are needed. An engine that answers without Homebrew is not ready, and
    // neither is a managed Colima whose engine gives no server version.
    EXPECT_EQ(setup.ready, has_brew && managed && running);
    EXPECT_EQ(setup.install_method, "colima");
    EXPECT_EQ(setup.docker_app_present, c.facts.legacy_app);
    // A leftover Docker.app is reported in both flags but never counts as an installed engine:
    // that row expects docker_installed to be false.
    EXPECT_EQ(setup.docker_orphan_app, c.facts.legacy_app);

    const auto& docker = refresh.docker;
    EXPECT_EQ(docker.message, c.docker_message);
    EXPECT_EQ(docker.available, running);
    EXPECT_EQ(docker.running, running);
    EXPECT_EQ(docker.installed, managed);
    EXPECT_EQ(docker.version, c.facts.server_version);
    EXPECT_EQ(docker.cli_version, c.facts.client_version);
    // True only in the row that has brew and no managed Colima. Without brew there is nothing to
    // install with, and with Colima managed there is nothing left to install.
    EXPECT_EQ(docker.can_auto_install, has_brew && !managed);
    EXPECT_EQ(docker.install_method, "colima");
    EXPECT_EQ(docker.brew_installed, has_brew);
    EXPECT_EQ(docker.brew_path, c.facts.brew);
    EXPECT_EQ(docker.docker_app_present, c.facts.legacy_app);
  }
}

// The machine's own engine (Linux): Homebrew and Colima play no part, nothing is installed
// automatically, and the messages name the package and the service.
TEST(RuntimeStatusTest, SystemEngineNamesTheDockerPackageAndService) {
  struct EngineCase {
    std::string name;
    RuntimeFacts facts;
    std::string next_step;
    std::optional<std::string> message;  // also the Docker status's; none when ready
  };
  // A Homebrew found beside the engine changes nothing.
  const RuntimeFacts with_brew{.brew = "/opt/homebrew/bin/brew", .colima_managed = true};
  // Each set of facts copies the one before and adds one: first docker_command, then the server
  // version. Neighbouring rows therefore differ in a single fact, and that fact must explain the
  // change of step.
  auto stopped = with_brew;
  stopped.docker_command = true;
  auto ready = stopped;
  ready.server_version = "27.1.1";
  const std::vector<EngineCase> cases = {
      {"no docker command", with_brew, "docker", "Docker is not installed: install the docker.io package."},
      {"engine stopped", stopped, "start", "Docker is installed but not running: start the docker service."},
      {"ready", ready, "ready", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refresh = runtime_status::decide(platform::ContainerRuntime::SystemEngine, c.facts);
    const auto& setup = refresh.setup;
    EXPECT_EQ(setup.next_step, c.next_step);
    // A message of nullopt marks the ready row: the setup record then says so in a fixed sentence,
    // while the Docker status stays silent.
    EXPECT_EQ(setup.message, c.message.value_or("Harvoke is ready to use."));
    // Installed depends on the docker command here, so colima_managed being true in the first row
    // must not make it true.
    EXPECT_EQ(setup.docker_installed, c.facts.docker_command);
    EXPECT_EQ(setup.ready, c.facts.server_version.has_value());
    EXPECT_EQ(setup.install_method, "docker.io");
    const auto& docker = refresh.docker;
    EXPECT_EQ(docker.message, c.message);
    EXPECT_EQ(docker.available, c.facts.server_version.has_value());
    EXPECT_EQ(docker.installed, c.facts.docker_command);
    EXPECT_FALSE(docker.can_auto_install);
    EXPECT_EQ(docker.install_method, "docker.io");
  }
}

// The probe pass itself: a socket makes the engine seen, but only an answer makes it run.
TEST(RuntimeStatusTest, ProbesFindWhatIsThere) {
  // server_version is the raw output and version is what must be left of it: "27.1.1\n" becomes
  // "27.1.1", while white space alone counts as no answer.
  struct ProbeCase {
    std::string name;
    std::string server_version;  // what the engine prints; empty: it does not answer
    bool colima_socket = false;
    bool docker_app = false;
    std::optional<std::string> client_version;
    std::optional<std::string> version;
  };
  const std::vector<ProbeCase> cases = {
      {"nothing answers", "", false, false, std::nullopt, std::nullopt},
      {"stale Colima socket", "", true, false, "27.0.3", std::nullopt},
      {"engine prints only white space", "  \n", true, false, "27.0.3", std::nullopt},
      {"engine answers", "27.1.1\n", false, false, "27.0.3", "27.1.1"},
      {"leftover Docker.app", "", false, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that no socket, folder or prepared answer from one row can reach
    // the next.
    testing::FakeRuntime runtime;
    runtime.install_brew();
    runtime.formulas(true, true);
    if (!c.server_version.empty()) {
      runtime.fakes.on("docker", {"version", "--format", "{{.Server.Version}}"}, {.out = c.server_version});
    } else {
      runtime.engine(false);
    }
    // The fake gives this answer in every row. A row that expects no client version thus shows
    // that the pass leaves it out when neither a socket nor an answering engine is seen, not that
    // docker had nothing to say.
    runtime.fakes.on("docker", {"version", "--format", "{{.Client.Version}}"}, {.out = "27.0.3\n"});
    if (c.colima_socket) touch(runtime.home.home() / ".colima" / "default" / "docker.sock");
    // An empty folder is enough, since legacy_app depends on the path being there and not on its
    // content.
    if (c.docker_app) fs::create_directories(runtime.docker_app());

    const auto facts = DockerInstall::runtime_facts();
    EXPECT_EQ(facts.brew, runtime.brew().string());
    EXPECT_TRUE(facts.colima_managed);
    EXPECT_EQ(facts.legacy_app, c.docker_app);
    EXPECT_EQ(facts.client_version, c.client_version);
    EXPECT_EQ(facts.server_version, c.version);
    // Only where the machine's own engine serves is the docker command looked for.
    EXPECT_EQ(facts.docker_command, platform::kContainerRuntime == platform::ContainerRuntime::SystemEngine);
  }
}

#ifndef __APPLE__
// The whole pass on Linux, where the machine's own engine serves: the docker command is looked
// for on PATH, and a Homebrew found there changes nothing.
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
    // Done after the other setup calls, so that none of them can put the command back before the
    // pass looks for it.
    if (!c.docker_command) fs::remove(runtime.fakes.bin_dir() / "docker");

    // Runs probes and decision together. The expected steps and messages are the same as in the
    // SystemEngine table above, so a failure here alone points to the gathering of facts.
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

// docker_engine_running asks for less than the status records do: a socket path alone makes it
// true, while there only a server version counts as running. The first check, with no socket,
// proves that the true results come from the sockets.
TEST(RuntimeStatusTest, EngineSocketsCountWhenTheEngineDoesNotAnswer) {
  testing::FakeRuntime runtime;
  runtime.engine(false);
  EXPECT_FALSE(DockerInstall::docker_engine_running());

  for (const auto& socket : {runtime.home.home() / ".docker" / "run" / "docker.sock", runtime.system_socket()}) {
    SCOPED_TRACE(socket);
    touch(socket);
    EXPECT_TRUE(DockerInstall::docker_engine_running());
    // If the first socket stayed, the second round would pass even if its own path were never
    // looked at.
    fs::remove(socket);
  }
}

// Without a brew path the answer is false straight away. With one, Colima is asked about first,
// and the recorded call shows that its absence settles the matter: no question about the docker
// formula follows.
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
