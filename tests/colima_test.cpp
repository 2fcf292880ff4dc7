/*
 * Checks how DockerInstall starts, resizes and installs Colima, with brew, colima and docker
 * played by a fake runtime. A test queues replies for the formula check, the engine and the tools,
 * calls one entry point, then compares the result with the recorded calls and the install log.
 * Replies with a count are used up in the order they were queued, so that order is part of the
 * scenario. An installation runs on its own thread and reports through a shared progress record,
 * so those tests wait for it to finish before they read the outcome.
 */
#include <gtest/gtest.h>

#include "docker_install.h"
#include "install_log.h"
#include "sleeper.h"
#include "support/error_of.h"
#include "support/fake_runtime.h"

namespace harvoke::docker_install {
namespace {

using models::ColimaProfile;
using testing::Args;
using testing::step_texts;

// Only a running engine can fill in this template, so a docker call that carries it counts as a
// probe of the engine.
const char* const kServerVersion = "{{.Server.Version}}";

// Shared ownership lets the installer thread and the test hold the same record, and the mutex
// guards each access to it.
SharedInstallProgress new_progress() { return std::make_shared<PoisonMutex<DockerInstallProgress>>(DockerInstallProgress{}); }

class ColimaTest : public ::testing::Test {
 protected:
  ColimaTest() {
    // Several tests compare the whole log, so lines left by an earlier test would make them fail.
    install_log::InstallLog::clear();
    runtime_.install_brew();
    runtime_.install_colima();
    // Without this the recorded calls would carry no PATH for the start test to look up.
    runtime_.fakes.record_env({"PATH"});
  }

  std::vector<Args> colima_calls() const { return runtime_.fakes.args("colima"); }

  size_t server_probes() const {
    size_t count = 0;
    // Adds 1 for each call whose arguments match exactly; other docker calls add 0.
    for (const auto& args : runtime_.fakes.args("docker")) count += args == Args{"version", "--format", kServerVersion};
    return count;
  }

  testing::FakeRuntime runtime_;
};

TEST_F(ColimaTest, StartsColimaWithTheProfileAndWaitsForTheEngine) {
  runtime_.formulas(true, true);
  runtime_.engine(false, 3);  // not running yet, then two more seconds to come up
  runtime_.engine(true);
  // The padding and the blank line show that output is trimmed and empty lines are dropped before
  // it reaches the log.
  runtime_.fakes.on("colima", {"start"}, {.out = "  INFO starting colima  \n\nINFO done\n"});

  const auto result = DockerInstall::start_colima_if_needed(ColimaProfile::Boost);
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.opened_app);
  EXPECT_FALSE(result.started_install || result.active);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.phase, "starting");
  EXPECT_EQ(result.message, "Colima is running.");
  EXPECT_EQ(result.progress_percent, 100);
  EXPECT_EQ(step_texts(result.steps), (std::vector<std::string>{"Start Colima|done|-"}));

  EXPECT_EQ(colima_calls(), (std::vector<Args>{{"start", "--cpu", "4", "--memory", "8"}}));
  const auto calls = runtime_.fakes.calls();
  const auto colima = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.tool == "colima"; });
  // Brew's own folder goes in front of the inherited PATH, so programs installed there are found
  // first.
  EXPECT_EQ(colima->env.at("PATH"), runtime_.brew().parent_path().string() + ":" + runtime_.fakes.bin_dir().string());
  // The logged command line stops at "start", although the call itself also carried the size
  // flags.
  EXPECT_EQ(testing::install_log_lines(),
            (std::vector<std::string>{"$ " + runtime_.colima().string() + " start", "INFO starting colima", "INFO done", "exit code: 0"}));
  // One probe finds the engine down, two more fail while waiting, and the fourth succeeds: 1 + 3.
  EXPECT_EQ(server_probes(), 4u);
}

TEST_F(ColimaTest, StartAnswersWithoutStartingWhenNothingIsToBeDone) {
  struct Case {
    std::string name;
    bool docker_formula;
    bool engine;
    std::string phase;
    std::string message;
    bool success;
    std::vector<std::string> steps;
  };
  // In the first case the engine answers, yet the missing docker formula alone makes the start
  // refuse, so the formulas are judged before the engine.
  const std::vector<Case> cases = {
      {"not installed", false, true, "error", "Install Colima first using the Install button.", false, {}},
      {"already running", true, true, "ready", "Colima is already running.", true, {"Start Colima|done|-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A count of 1 uses the formula reply up within its case, so the second case meets its own. An
    // engine reply left over from the first case changes nothing, as both cases answer true.
    runtime_.formulas(true, c.docker_formula, 1);
    runtime_.engine(c.engine, 1);
    const auto result = DockerInstall::start_colima_if_needed(ColimaProfile::Normal);
    EXPECT_EQ(result.phase, c.phase);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.success, c.success);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.progress_percent, c.success ? 100 : 0);
    EXPECT_EQ(step_texts(result.steps), c.steps);
    EXPECT_EQ(result.log_path, install_log::InstallLog::path().string());
  }
  // Checked after the loop, so it covers both cases: neither the refusal nor the "already running"
  // answer may call colima.
  EXPECT_TRUE(colima_calls().empty());
}

// Each case builds its own runtime instead of using the fixture, which always installs a colima
// binary and would carry replies over from case to case.
TEST(ColimaStartTest, FailedStarts) {
  struct Case {
    std::string name;
    bool colima_present;
    int colima_exit;
    std::string message;
    std::string step;
  };
  // The result's phase is "error" in all three cases, but only the silent engine turns the step
  // itself to "error"; the other two leave it at "running".
  const std::vector<Case> cases = {
      {"colima fails", true, 1, "colima start failed.", "Start Colima|running|-"},
      {"no colima anywhere", false, 0, "colima binary not found. Run brew install colima.", "Start Colima|running|-"},
      {"engine never answers", true, 0, "Colima started but Docker is not responding yet. Try again in a moment.",
       "Start Colima|error|Colima started but Docker is not responding yet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRuntime runtime;
    runtime.install_brew();
    // The formulas are reported as installed even when this is skipped, so the missing binary is
    // found by a check of its own.
    if (c.colima_present) runtime.install_colima();
    runtime.formulas(true, true);
    // Without a count this reply never runs out, so the engine stays silent for the whole wait.
    runtime.engine(false);
    runtime.fakes.on("colima", {"start"}, {.exit_code = c.colima_exit});

    const auto result = DockerInstall::start_colima_if_needed(ColimaProfile::Normal);
    EXPECT_EQ(result.phase, "error");
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(step_texts(result.steps), (std::vector<std::string>{c.step}));
  }
}

TEST_F(ColimaTest, WaitingForTheEngineProbesOnceASecond) {
  runtime_.engine(false, 5);
  runtime_.engine(true);
  EXPECT_FALSE(DockerInstall::wait_for_docker_engine(3));
  EXPECT_EQ(server_probes(), 3u);
  // As many pauses as probes: three failed probes use up the full three seconds.
  EXPECT_EQ(runtime_.sleeper.pauses(), (std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(1))));
  // Two of the five silent replies are left, so the third probe of this call reaches the running
  // engine, which makes 3 + 3 = 6 in total.
  EXPECT_TRUE(DockerInstall::wait_for_docker_engine(3));
  EXPECT_EQ(server_probes(), 6u);
}

TEST_F(ColimaTest, ProfileChangeRestartsARunningColima) {
  runtime_.formulas(true, true);
  runtime_.engine(true);
  const auto status = DockerInstall::apply_colima_profile(ColimaProfile::Boost);
  EXPECT_EQ(status.mode, "boost");
  EXPECT_EQ(status.cpu, 4u);
  EXPECT_EQ(status.memory_gb, 8u);
  // The size reaches Colima as flags of "start", so a running one is stopped first and then
  // started with the new numbers.
  EXPECT_EQ(colima_calls(), (std::vector<Args>{{"stop"}, {"start", "--cpu", "4", "--memory", "8"}}));
  const std::string colima = runtime_.colima().string();
  // The successful stop logs just its command line; only the start is followed by an exit code
  // line.
  EXPECT_EQ(testing::install_log_lines(),
            (std::vector<std::string>{"Applying Colima profile boost (4 CPU, 8 GB RAM)", "$ " + colima + " stop",
                                      "$ " + colima + " start", "exit code: 0"}));
}

// With the engine down the answer holds the sizes of the chosen profile, and neither a colima call
// nor a log line is made.
TEST_F(ColimaTest, ProfileChangeWhileStoppedOnlyAnswersTheNewSize) {
  runtime_.formulas(true, true);
  runtime_.engine(false);
  const auto status = DockerInstall::apply_colima_profile(ColimaProfile::Normal);
  EXPECT_EQ(status.mode, "normal");
  EXPECT_EQ(status.cpu, 2u);
  EXPECT_EQ(status.memory_gb, 4u);
  EXPECT_TRUE(colima_calls().empty());
  EXPECT_TRUE(testing::install_log_lines().empty());
}

TEST_F(ColimaTest, ProfileChangeCountsWhenTheEngineComesBackWhateverColimaSays) {
  runtime_.formulas(true, true);
  runtime_.engine(true);
  // The failing exit code is outweighed by an engine that answers. In the table of failed starts
  // the same exit code, with a silent engine, ends in an error.
  runtime_.fakes.on("colima", {"start"}, {.exit_code = 1});
  EXPECT_EQ(DockerInstall::apply_colima_profile(ColimaProfile::Normal).mode, "normal");
}

TEST_F(ColimaTest, ProfileChangeFailures) {
  // Serves only the first call below; the replies queued next describe an installed and running
  // Colima.
  runtime_.formulas(true, false, 1);
  EXPECT_EQ(testing::error_of([] { DockerInstall::apply_colima_profile(ColimaProfile::Boost); }), "Colima is not installed.");

  runtime_.formulas(true, true);
  runtime_.engine(true);
  runtime_.fakes.on("colima", {"stop"}, {.err = "  colima is not running\n", .exit_code = 1});
  EXPECT_EQ(testing::error_of([] { DockerInstall::apply_colima_profile(ColimaProfile::Boost); }),
            "colima stop failed: colima is not running");
  // Covers both failures: the missing installation called nothing, and the failed stop was not
  // followed by a start.
  EXPECT_EQ(colima_calls(), (std::vector<Args>{{"stop"}}));
}

// ---- Colima and the docker CLI ----

class DockerInstallerTest : public ColimaTest {
 protected:
  // Fresh for every test, because GoogleTest builds a new fixture object each time.
  SharedInstallProgress progress_ = new_progress();
};

// Uses a bare runtime, as the fixture would install brew.
TEST(DockerInstallStartTest, WithoutHomebrewNothingStarts) {
  testing::FakeRuntime runtime;
  install_log::InstallLog::clear();
  // This line has to survive: a refused installation must not clear the log of an earlier one.
  install_log::InstallLog::append("kept");
  const auto progress = new_progress();
  const auto result = DockerInstall::start_docker_install(progress);
  EXPECT_EQ(result.phase, "error");
  EXPECT_EQ(result.message, "Install Homebrew first.");
  EXPECT_EQ(step_texts(result.steps), (std::vector<std::string>{"Install Homebrew|error|Required before Docker"}));
  EXPECT_EQ(testing::install_log_lines(), (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(DockerInstall::snapshot(progress).active);
}

TEST_F(DockerInstallerTest, InstalledColimaIsStartedInPlace) {
  runtime_.formulas(true, true);
  runtime_.engine(true);
  const auto result = DockerInstall::start_docker_install(progress_);
  EXPECT_EQ(result.message, "Colima is already running.");
  // The answer came straight from the start path. No installer thread ran, so the shared record
  // was not marked as finished.
  EXPECT_FALSE(DockerInstall::snapshot(progress_).finished);
}

TEST_F(DockerInstallerTest, InstallsWithBrewThenStartsColima) {
  runtime_.formulas(true, false, 2);  // missing for the start and for the installer thread
  // The third look at the formulas comes after brew has run and finds both.
  runtime_.formulas(true, true);
  runtime_.engine(true);
  runtime_.fakes.on("brew", {"install"}, {.out = "==> Pouring colima\n"});
  std::vector<std::pair<std::string, uint8_t>> seen;  // phase and percent at every supervision tick
  // Swapped in before the installation starts, so that the installer's pauses are seen from the
  // first one on. Each pause copies the record under its lock; the list itself has no lock and is
  // read only once the installation has finished.
  const auto previous = sleeper::replace([&](std::chrono::milliseconds) {
    const auto record = progress_->with([](const DockerInstallProgress& r) { return r; });
    seen.emplace_back(record.phase, record.progress_percent);
  });

  // Returns while brew is still to finish, so it shows the opening state at 5 percent and not the
  // outcome.
  const auto started = DockerInstall::start_docker_install(progress_);
  EXPECT_TRUE(started.active);
  EXPECT_EQ(started.phase, "docker");
  EXPECT_EQ(started.message, "Installing Colima and Docker CLI with Homebrew…");
  EXPECT_EQ(started.progress_percent, 5);
  EXPECT_EQ(step_texts(started.steps), (std::vector<std::string>{"brew install colima docker|running|-"}));

  ASSERT_TRUE(testing::wait_until_finished(progress_));
  const auto ended = DockerInstall::snapshot(progress_);
  EXPECT_TRUE(ended.success && ended.started_install && ended.opened_app);
  EXPECT_EQ(ended.phase, "starting");
  EXPECT_EQ(ended.message, "Colima is running. Harvoke can start Laravel containers.");
  EXPECT_EQ(ended.progress_percent, 100);
  EXPECT_EQ(step_texts(ended.steps),
            (std::vector<std::string>{"brew install colima docker|done|Colima and Docker CLI installed", "Start Colima|done|-"}));
  const auto brew_calls = runtime_.fakes.args("brew");
  EXPECT_EQ(std::count(brew_calls.begin(), brew_calls.end(), Args{"install", "colima", "docker"}), 1);
  // A new installation starts Colima with the normal size, 2 CPUs and 4 GB.
  EXPECT_EQ(colima_calls(), (std::vector<Args>{{"start", "--cpu", "2", "--memory", "4"}}));
  const auto log = testing::install_log_lines();
  // Only the brew part is compared, since the lines of the Colima start follow it.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"$ " + runtime_.brew().string() + " install colima docker", "==> Pouring colima", "exit code: 0"}));

  ASSERT_FALSE(seen.empty());
  // Progress may stand still but never step back, even when the phase changes.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].second, seen[i].second) << i;
  // The two phases share the scale without overlap: 21 to 92 while brew works, 93 to 99 while
  // Colima starts. The opening 5 and the final 100 lie outside what a pause can see.
  for (const auto& [phase, percent] : seen) {
    if (phase == "docker") {
      EXPECT_TRUE(percent >= 21 && percent <= 92) << int(percent);
    } else {
      EXPECT_EQ(phase, "starting");
      EXPECT_TRUE(percent >= 93 && percent <= 99) << int(percent);
    }
  }
  sleeper::replace(previous);
}

TEST(DockerInstallStartTest, FailedInstallations) {
  struct Case {
    std::string name;
    testing::FakeReply brew_install;
    std::string message;
  };
  // When brew fails, its output lines and the exit code are joined with " | " into the message. In
  // the second case brew succeeds, but the docker formula is still absent when it is checked
  // again.
  const std::vector<Case> cases = {
      {"brew fails", {.out = "Error: no bottle\nsee the log\n", .exit_code = 1},
       "brew install failed: Error: no bottle | see the log | exit code: 1"},
      {"docker formula still missing", {}, "brew finished but colima/docker were not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRuntime runtime;
    runtime.install_brew();
    runtime.install_colima();
    runtime.formulas(true, false);
    runtime.fakes.on("brew", {"install"}, c.brew_install);
    const auto progress = new_progress();
    DockerInstall::start_docker_install(progress);
    ASSERT_TRUE(testing::wait_until_finished(progress));
    const auto ended = DockerInstall::snapshot(progress);
    EXPECT_EQ(ended.phase, "error");
    EXPECT_EQ(ended.message, c.message);
    EXPECT_EQ(ended.progress_percent, 0);
    EXPECT_EQ(step_texts(ended.steps),
              (std::vector<std::string>{"brew install colima docker|running|Terminal-only setup — no Docker Desktop app."}));
    EXPECT_TRUE(runtime.fakes.args("colima").empty());
  }
}

TEST_F(DockerInstallerTest, FormulasThatAppearedMeanwhileAreOnlyStarted) {
  runtime_.formulas(true, true);
  runtime_.engine(true);
  // Called directly, so it runs on the test's thread and the result needs no waiting.
  const auto result = DockerInstall::install_colima_via_brew_sync(progress_);
  EXPECT_EQ(result.message, "Colima is running.");
  EXPECT_TRUE(result.success && result.opened_app);
  EXPECT_FALSE(result.started_install);
  EXPECT_EQ(step_texts(result.steps), (std::vector<std::string>{"brew install colima docker|done|-", "Start Colima|done|-"}));
  // Colima is started even though the engine already answers; start_colima_if_needed would have
  // stopped at "already running".
  EXPECT_EQ(colima_calls(), (std::vector<Args>{{"start", "--cpu", "2", "--memory", "4"}}));
  for (const auto& args : runtime_.fakes.args("brew")) EXPECT_NE(args.front(), "install");
}

}  // namespace
}  // namespace harvoke::docker_install
