// The container-runtime setup commands and the Colima size commands over a fake runtime.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.h"
#include "db.h"
#include "install_log.h"
#include "support/command_calls.h"
#include "support/fake_runtime.h"
#include "support/hosts_file.h"
#include "support/temp_dir.h"

namespace harvoke {
namespace {

using testing::Args;

const std::vector<Args> kNoColimaCall;
// The complete argument lists expected from a `colima start`. They are compared whole and in
// order, so an added flag or a swapped pair fails the tests.
const Args kNormalStart{"start", "--cpu", "2", "--memory", "4"};
const Args kBoostStart{"start", "--cpu", "4", "--memory", "8"};

// The program's state over a fake runtime: no Homebrew until installed, instant sleeps.
class RuntimeCommandsTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the fake runtime is already in place when the
  // log is cleared. A line left by an earlier test would otherwise show up in the log_tail that
  // the install_brew test compares exactly.
  RuntimeCommandsTest() { install_log::InstallLog::clear(); }

  // Gives the answer as one line of text, "ok: " with the JSON or "error: " with the message, so
  // that success and failure can be compared the same way.
  std::string outcome(const std::string& name, Json args = Json::object()) {
    return testing::command_outcome(state_, name, std::move(args));
  }
  Json value_of(const std::string& name, Json args = Json::object()) {
    const auto answer = testing::call_command(state_, name, std::move(args));
    // An EXPECT doesn't stop the test: a name that is no command yields null, and the caller's own
    // checks go on from there.
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "not a command");
    return answer ? answer->value : Json();
  }
  // Homebrew with the colima and docker formulas and the colima program.
  void installed_colima() {
    runtime_.install_brew();
    runtime_.install_colima();
    runtime_.formulas(true, true);
  }
  // Writes the setting directly, past the command that normalises it, so tests can store texts
  // such as "  Boost\n" that set_colima_boost would not leave behind.
  void store_profile(const std::string& text) {
    state_.db.with([&](db::Database& db) { db.set_setting("colima_profile", text); });
  }
  std::optional<std::string> stored_profile() {
    return state_.db.with([](db::Database& db) { return db.get_setting("colima_profile"); });
  }
  void poison() {
    // An exception thrown inside with() reaches the caller and leaves the lock poisoned: later
    // uses through state_ fail with "poisoned lock: another task failed inside". Prepare any
    // stored data before calling this.
    EXPECT_THROW(state_.db.with([](db::Database&) { throw std::logic_error("broke off half-way"); }), std::logic_error);
  }
  std::vector<Args> colima_calls() const { return runtime_.fakes.args("colima"); }
  // The projects whose build began, in order: the first step looks for the project network.
  std::vector<std::string> networks_looked_up() const {
    std::vector<std::string> networks;
    for (const auto& args : runtime_.fakes.args("docker")) {
      // The size is checked first, so shorter docker calls are never indexed past their end.
      // args[2] is the network's name, for example "harvoke-hosted-net".
      if (args.size() == 3 && args[0] == "network" && args[1] == "inspect") networks.push_back(args[2]);
    }
    return networks;
  }
  // The id is "id-" plus the name, which is how tests look the project up later. updated_at
  // decides the place in the restart order; created_at gets the same time.
  models::Project store_project(const std::string& name, models::ProjectStatus status, bool use_hosts,
                                const std::string& updated_at) {
    models::Project project;
    project.id = "id-" + name;
    project.name = name;
    project.path = (folder_.path() / name).string();
    std::filesystem::create_directories(project.path);
    project.stack = models::ProjectStack::Javascript;
    project.domain = name + ".test";
    project.use_hosts = use_hosts;
    project.status = status;
    project.created_at = project.updated_at = updated_at;
    state_.db.with([&](db::Database& db) { db.insert_project(project); });
    return project;
  }
  models::ProjectStatus stored_status(const std::string& id) {
    // value() throws when no project has this id, so a mistyped id fails the test instead of
    // passing as some status.
    return state_.db.with([&](db::Database& db) { return db.get_project(id); }).value().status;
  }

  // Members are built in this order and destroyed in reverse. state_ has to stay last, so that the
  // fake runtime and the hosts file are set up before the database opens and outlast the state
  // that uses them.
  testing::FakeRuntime runtime_;
  testing::ScopedHostsFile hosts_;
  testing::TempDir folder_;
  AppState state_{db::Database::open()};
};

TEST_F(RuntimeCommandsTest, StatusCommandsAnswerTheirPartOfTheRefresh) {
  runtime_.install_brew();
  const std::string brew = runtime_.brew().string();
  // The full refresh carries the setup and docker parts side by side, and each smaller command
  // must report the same Homebrew path as its part does.
  EXPECT_EQ(value_of("refresh_system_status")["setup"]["brew_path"], brew);
  EXPECT_EQ(value_of("refresh_system_status")["docker"]["brew_path"], brew);
  EXPECT_EQ(value_of("get_setup_status")["brew_path"], brew);
  EXPECT_EQ(value_of("check_docker")["brew_path"], brew);
}

TEST_F(RuntimeCommandsTest, InstallBrewWithHomebrewPresentStartsNothing) {
  runtime_.install_brew();
  // Written before the command runs, so finding it in log_tail shows that a call with nothing to
  // install doesn't empty the log.
  install_log::InstallLog::append("kept");
  const Json result = value_of("install_brew");
  // Compares the whole object, so a field that is added, dropped or renamed fails here as well as
  // a changed value.
  EXPECT_EQ(result, Json({{"success", true},
                          {"started_install", false},
                          {"opened_app", false},
                          {"active", false},
                          {"finished", true},
                          {"phase", "brew"},
                          {"progress_percent", 100},
                          {"download_bytes", 0},
                          {"download_total_bytes", 0},
                          {"message", "Homebrew is already installed."},
                          {"steps", Json::array()},
                          {"log_path", install_log::InstallLog::path().string()},
                          {"log_tail", {"--- Harvoke install session ---", "kept"}}}));
  EXPECT_EQ(value_of("docker_install_status")["active"], false);
}

TEST_F(RuntimeCommandsTest, InstallersShareTheProgressOfTheState) {
  // Before any installation, phase and steps are empty, but the log path is already filled in.
  const Json empty = value_of("docker_install_status");
  EXPECT_EQ(empty["phase"], "");
  EXPECT_EQ(empty["steps"], Json::array());
  EXPECT_EQ(empty["log_path"], install_log::InstallLog::path().string());

  // An installation that runs already is answered, not started again.
  state_.docker_install->with([](docker_install::DockerInstallProgress& progress) {
    progress.active = true;
    progress.phase = "brew";
    progress.message = "Installing Homebrew…";
  });
  const Json running = value_of("install_brew");
  EXPECT_EQ(running["active"], true);
  EXPECT_EQ(running["message"], "Installing Homebrew…");
  EXPECT_EQ(value_of("docker_install_status")["message"], "Installing Homebrew…");
}

TEST_F(RuntimeCommandsTest, InstallDockerWithoutHomebrewAsksForItFirst) {
  const Json result = value_of("install_docker");
  // The refusal is a normal answer with success false, not a command error; value_of would report
  // a failure otherwise.
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["message"], "Install Homebrew first.");
  EXPECT_TRUE(colima_calls().empty());
}

TEST_F(RuntimeCommandsTest, InstallDockerStartsInstalledColimaWithTheStoredSize) {
  installed_colima();
  store_profile("boost");
  // The first engine check finds it down, which makes the command start Colima, and the following
  // checks find it up, which lets the command finish.
  runtime_.engine(false, 1);
  runtime_.engine(true);
  EXPECT_EQ(value_of("install_docker")["message"], "Colima is running.");
  EXPECT_EQ(colima_calls(), std::vector<Args>{kBoostStart});

  EXPECT_EQ(value_of("install_docker")["message"], "Colima is already running.");
  // Still the one call from before: an engine that is already up must not be started again.
  EXPECT_EQ(colima_calls().size(), 1u);
}

// Each row builds its own runtime and state, because a poisoned lock and the recorded colima calls
// would carry over into the next row.
TEST(StartColimaTest, StartsWithTheStoredSizeAndNormalWhenItCannotBeRead) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    bool poisoned;
    Args start;
  };
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, false, kNormalStart},
      {"boost", " BOOST\t", false, kBoostStart},
      {"other text", "turbo", false, kNormalStart},
      {"poisoned lock", "boost", true, kNormalStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeRuntime runtime;
    runtime.install_brew();
    runtime.install_colima();
    runtime.formulas(true, true);
    runtime.engine(false, 1);
    runtime.engine(true);
    AppState state{db::Database::open()};
    // Has to come before the poisoning below, since a poisoned lock refuses writes too. The last
    // row stores "boost" and still expects the normal size, which shows that the setting wasn't
    // read.
    if (c.stored) state.db.with([&](db::Database& db) { db.set_setting("colima_profile", *c.stored); });
    if (c.poisoned) {
      EXPECT_THROW(state.db.with([](db::Database&) { throw std::logic_error("broke off half-way"); }), std::logic_error);
    }

    const auto answer = testing::call_command(state, "start_colima", Json::object());
    // ASSERT rather than EXPECT, because the next line dereferences the answer. A failure ends the
    // whole test, including the remaining rows.
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->value["message"], "Colima is running.");
    EXPECT_EQ(runtime.fakes.args("colima"), std::vector<Args>{c.start});
  }
}

TEST_F(RuntimeCommandsTest, GetColimaBoostReadsTheStoredSize) {
  const std::string normal = R"(ok: {"mode":"normal","cpu":2,"memory_gb":4})";
  const std::string boost = R"(ok: {"mode":"boost","cpu":4,"memory_gb":8})";
  // Nothing has been stored yet, so this is the default size. The loop then shows that blanks and
  // letter case are ignored, and that unknown or empty text counts as normal.
  EXPECT_EQ(outcome("get_colima_boost"), normal);
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, std::string>>{
           {"boost", boost}, {"  Boost\n", boost}, {"BOOST", boost}, {"turbo", normal}, {"", normal}}) {
    SCOPED_TRACE(stored);
    store_profile(stored);
    EXPECT_EQ(outcome("get_colima_boost"), expected);
  }
  poison();
  // Reading falls back to the normal size when the lock is poisoned, whereas set_colima_boost
  // answers with an error.
  EXPECT_EQ(outcome("get_colima_boost"), normal);
}

TEST_F(RuntimeCommandsTest, SetColimaBoostStoresTheProfileNameAndAnswersItsSize) {
  installed_colima();
  runtime_.engine(false);  // a stopped machine takes the size at its next start
  // Each row holds the mode sent, the text stored and the answer. What is stored is the profile's
  // name, not the input: " Boost " becomes "boost", and "turbo" becomes "normal" without an error.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {" Boost ", "boost", R"(ok: {"mode":"boost","cpu":4,"memory_gb":8})"},
      {"", "normal", R"(ok: {"mode":"normal","cpu":2,"memory_gb":4})"},
      {"turbo", "normal", R"(ok: {"mode":"normal","cpu":2,"memory_gb":4})"},
  };
  for (const auto& [mode, stored, expected] : cases) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(outcome("set_colima_boost", {{"mode", mode}}), expected);
    EXPECT_EQ(stored_profile(), stored);
  }
  // An empty mode is accepted as normal, but leaving the key out is an error.
  EXPECT_EQ(outcome("set_colima_boost", Json::object()),
            "error: invalid args `mode` for command `set_colima_boost`: missing required key mode");
}

TEST_F(RuntimeCommandsTest, SetColimaBoostStartsTheProjectsThatWereUpNewestFirst) {
  installed_colima();
  // With the engine up, the new size needs a restart, hence the stop followed by a start in the
  // calls checked below.
  runtime_.engine(true);
  testing::install_granting_pkexec(runtime_.fakes);
  // The braces are escaped because the pattern is a regular expression. Every container asked
  // about reads as running, so the build of "hosted" can get through.
  runtime_.fakes.on_regex("docker", "inspect -f \\{\\{\\.State\\.Running\\}\\} .*", {.out = "true\n"});
  runtime_.fakes.on_regex("docker", "port .* 5173", {.out = "127.0.0.1:49153\n"});
  // The build of "broken" fails in its first step.
  runtime_.fakes.on("docker", {"network", "inspect", "harvoke-broken-net"}, {.exit_code = 1});
  runtime_.fakes.on("docker", {"network", "create", "harvoke-broken-net"}, {.exit_code = 1});
  // By updated_at the order from newest is failed, idle, broken, hosted. The two that were not up
  // are the newest, so picking projects by time alone would show in the networks looked up.
  store_project("hosted", models::ProjectStatus::Running, true, "2024-02-01T00:00:00+00:00");
  store_project("broken", models::ProjectStatus::Starting, false, "2024-03-01T00:00:00+00:00");
  store_project("idle", models::ProjectStatus::Stopped, true, "2024-04-01T00:00:00+00:00");
  store_project("failed", models::ProjectStatus::Error, true, "2024-05-01T00:00:00+00:00");

  EXPECT_EQ(outcome("set_colima_boost", {{"mode", "boost"}}), R"(ok: {"mode":"boost","cpu":4,"memory_gb":8})");
  EXPECT_EQ(colima_calls(), (std::vector<Args>{{"stop"}, kBoostStart}));
  // "broken" is newer and comes first; "hosted" following it shows that one failed build doesn't
  // stop the rest.
  EXPECT_EQ(networks_looked_up(), (std::vector<std::string>{"harvoke-broken-net", "harvoke-hosted-net"}));
  EXPECT_EQ(stored_status("id-broken"), models::ProjectStatus::Error);
  EXPECT_EQ(stored_status("id-hosted"), models::ProjectStatus::Running);
  EXPECT_EQ(stored_status("id-idle"), models::ProjectStatus::Stopped);
  // This status was there from the start. That the project was not tried again shows in the
  // network list above, which lacks its name.
  EXPECT_EQ(stored_status("id-failed"), models::ProjectStatus::Error);
  // Its own use_hosts let the build of "hosted" add its domain.
  EXPECT_NE(hosts_.content().find("127.0.0.1\thosted.test\t# Harvoke\n"), std::string::npos) << hosts_.content();
}

TEST_F(RuntimeCommandsTest, AFailedSwitchStoresNothingAndStartsNoProject) {
  // Homebrew is there but the colima program is not, so the switch fails before any size can take
  // effect.
  runtime_.install_brew();
  runtime_.formulas(true, false);
  store_profile("normal");
  store_project("hosted", models::ProjectStatus::Running, false, "2024-02-01T00:00:00+00:00");

  EXPECT_EQ(outcome("set_colima_boost", {{"mode", "boost"}}), "error: Colima is not installed.");
  // The profile may only be stored once the switch has worked; otherwise the setting would claim a
  // size the machine never got.
  EXPECT_EQ(stored_profile(), "normal");
  EXPECT_EQ(value_of("get_colima_boost")["mode"], "normal");
  EXPECT_TRUE(networks_looked_up().empty());
  EXPECT_EQ(stored_status("id-hosted"), models::ProjectStatus::Running);
}

TEST_F(RuntimeCommandsTest, APoisonedLockLeavesSizeAndColimaAlone) {
  installed_colima();
  store_profile("normal");
  poison();
  EXPECT_EQ(outcome("set_colima_boost", {{"mode", "boost"}}), "error: poisoned lock: another task failed inside");
  // The poisoned lock has to be noticed before Colima is touched, or the machine would be stopped
  // for a size that can't be stored.
  EXPECT_TRUE(colima_calls().empty());
  // Opens the database afresh, because state_ can no longer read through its poisoned lock.
  EXPECT_EQ(db::Database::open().get_setting("colima_profile"), "normal");
}

}  // namespace
}  // namespace harvoke
