/*
 * Runs the environment commands by name against scripted docker answers and compares three
 * results: the JSON a command answers, the project row it leaves in the database, and the docker
 * calls it made. A test changes the in-memory project `shop_`, writes it with `store`, scripts
 * docker, then goes through `call` or `outcome` and reads the row back with `stored_shop`. Changes
 * to `shop_` reach the commands only once stored, and docker answers must be scripted before the
 * command that needs them. Lifecycle locks and interruption marks are taken or set directly to
 * stand for another program working on the same project.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "commands/lasting_work.h"
#include "db.h"
#include "environment_log.h"
#include "install_log.h"
#include "interrupted_starts.h"
#include "mcp_connect.h"
#include "lifecycle_lock.h"
#include "support/command_fixture.h"
#include "support/fake_tunnel.h"
#include "text.h"
#include "tunnels.h"

namespace harvoke {
namespace {

using environment_log::EnvironmentLog;
using models::ProjectStatus;
using testing::Args;
using tunnels::TunnelStore;

const std::string kTunnelUrl = "https://shop.trycloudflare.com";
// Scripted as docker's error output with a newline added, and expected back without it, so the
// comparison also covers the trimming.
const std::string kDaemonGone =
    "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";
// Joins the step's name, the docker command line and the error text that `failing_network`
// scripts. A change to "network boom" there has to be made here too.
const std::string kNetworkFailure =
    "Failed at Create network: docker network create harvoke-shop-net failed: network boom";

// The size check comes first because std::equal walks the whole prefix and would read past the end
// of a shorter `args`. An empty prefix matches every call.
bool starts_with(const Args& args, const Args& prefix) {
  return args.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), args.begin());
}

// Fixture for the lifecycle, log and console commands. Its helpers either script docker's answers
// or prepare `shop_`; the ones that only script leave the stored row alone, so a test can pair any
// stored state with any live state.
class EnvironmentCommandsTest : public testing::CommandTest {
 protected:
  // The build's first step fails: the network neither exists nor can be created.
  void failing_network(int delay_ms = 0) {
    // Only the inspect is delayed. That holds a build open between its first docker call and its
    // failure, which gives a test time to look at the row from another thread.
    fakes().on("docker", {"network", "inspect"}, {.exit_code = 1, .delay_ms = delay_ms});
    fakes().on("docker", {"network", "create"}, {.err = "network boom", .exit_code = 1});
  }
  // The app and every other container run, the app published on port 32768.
  void running_app() {
    fakes().on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
    fakes().on("docker", {"port", "harvoke-shop-app", "8080"}, {.out = "0.0.0.0:32768\n"});
    fakes().on("docker", {"ps", "-a"}, {.out = "harvoke-shop-app|php|Up 1 minute|0.0.0.0:32768->8080/tcp\n"});
  }
  // A JavaScript app without services: with the app running, its build runs through.
  void javascript_shop() {
    // With no database, cache or queue, the build has only the app container to wait for, so the
    // two answers scripted below are enough for it to end as running.
    shop_.stack = models::ProjectStack::Javascript;
    shop_.database = models::DatabaseType::None;
    shop_.cache = models::CacheType::None;
    shop_.queue = models::QueueType::None;
    // Writes the whole of `shop_`, including what a test set before. After `store_running_shop()`
    // the row is therefore both Running and a JavaScript project.
    store(shop_);
    fakes().on("docker", {"inspect", "-f", "{{.State.Running}}"}, {.out = "true\n"});
    fakes().on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:49153\n"});
  }
  // Records the pid of a real process held by the fixture, so the tunnel counts as live. A test
  // that needs a live tunnel must call this itself; `tunnel_` alone leaves no record for the
  // project.
  void live_tunnel() { TunnelStore::save(shop_.id, {tunnel_.pid(), kTunnelUrl}); }
  // Port 8080 differs from the 32768 that `running_app` publishes. A status check that writes the
  // live address therefore shows up as a changed row.
  void store_running_shop() {
    shop_.status = ProjectStatus::Running;
    shop_.url = "http://localhost:8080";
    store(shop_);
  }
  // Index of the first docker call starting with `prefix`; the number of calls when none does.
  size_t docker_call_index(const Args& prefix) const {
    // Kept in a local so that both iterators belong to one vector, and so that a "not found"
    // result equals the size of that same vector.
    const auto calls = docker_calls();
    return std::find_if(calls.begin(), calls.end(), [&](const Args& a) { return starts_with(a, prefix); }) -
           calls.begin();
  }
  bool docker_called(const Args& prefix) const { return docker_call_index(prefix) < docker_calls().size(); }
  // Lets a test wait until a command running on another thread has reached a known point. It
  // checks the recorded calls every 5 ms.
  void wait_for_docker_call(const Args& prefix) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!docker_called(prefix)) {
      // Gives up after 20 seconds with an exception, so a command that never reaches docker fails
      // the test instead of looping forever.
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("docker was never called");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The script of the last `docker exec` call.
  // What the last docker exec runs: its script, or, for a shell command taken on standard
  // input (exec -i ... FOLDER), "cd FOLDER && COMMAND".
  std::string last_exec_script() {
    const auto calls = fakes().calls();
    // Searches from the back, so with several exec calls the most recent one is found.
    const auto found =
        std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return starts_with(c.args, {"exec"}); });
    // Returns readable text in place of dereferencing rend(), so the caller's failed expectation
    // says what went wrong.
    if (found == calls.rend()) return "(no exec)";
    // Without `-i` the script is the last argument, as in `exec CONTAINER sh -c SCRIPT`. With
    // `-i`, a folder of /var/www/html and the input "ls" give "cd /var/www/html && ls".
    if (!starts_with(found->args, {"exec", "-i"})) return found->args.back();
    return "cd " + found->args.back() + " && " + found->input;
  }

  testing::LiveTunnelProcess tunnel_;
};

// `call` answers an optional, and a registered name gives it a value even when the arguments are
// refused. has_value() therefore tests the registration, not the success of the command.
TEST_F(EnvironmentCommandsTest, EveryCommandOfTheseGroupsIsRegistered) {
  for (const char* name : {"scan_project_dir", "create_project", "list_projects", "delete_project",
                           "list_project_scripts", "start_environment", "stop_environment", "restart_environment",
                           "get_environment_status", "get_logs", "run_project_command", "get_environment_log",
                           "get_install_log"}) {
    SCOPED_TRACE(name);
    // An argument list that is not an object rejects every required key before a body runs.
    EXPECT_TRUE(call(name, Json::array()).has_value());
  }
}

TEST_F(EnvironmentCommandsTest, ArgumentsAreReadInOrderWithTheirTypes) {
  const std::string id = shop_.id;
  // The expected texts are beginnings, not whole answers: the `create_project` case stops after
  // the colon and leaves the reason open. The SQL text with a NUL inside needs its length spelled
  // out, 9 + 1 + 16 = 26 bytes, since a plain C string would end at "SELECT 1;" and pass as valid.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"start_environment", {{"id", id}}, "`allowHostsEdit` for command `start_environment`: missing required key allowHostsEdit"},
      {"restart_environment", {{"id", id}, {"allowHostsEdit", "yes"}},
       "`allowHostsEdit` for command `restart_environment`: invalid type: string \"yes\", expected a boolean"},
      {"stop_environment", {{"id", 5}}, "`id` for command `stop_environment`: invalid type: integer `5`, expected a string"},
      {"get_logs", {{"id", id}, {"tail", -1}}, "`tail` for command `get_logs`: invalid value: integer `-1`, expected u32"},
      {"run_project_command", {{"id", id}}, "`command` for command `run_project_command`: missing required key command"},
      {"run_project_command", {{"id", id}, {"command", "ls"}, {"target", "shell"}},
       "`target` for command `run_project_command`: unknown variant `shell`, expected one of `app`, `queue`, `db`"},
      {"run_project_command", {{"id", id}, {"command", std::string("SELECT 1;\0DROP TABLE users", 26)}, {"target", "db"}},
       "`command` for command `run_project_command`: invalid value: a string holding a NUL byte"},
      {"run_project_command", {{"id", id}, {"command", "ls"}, {"dbExpanded", "no"}},
       "`dbExpanded` for command `run_project_command`: invalid type: string \"no\", expected a boolean"},
      {"get_environment_log", {{"tail", 1.5}},
       "`tail` for command `get_environment_log`: invalid type: floating point `1.5`, expected u32"},
      {"scan_project_dir", Json::object(), "`path` for command `scan_project_dir`: missing required key path"},
      {"create_project", {{"scan", Json::object()}}, "`scan` for command `create_project`: "},
      {"delete_project", {{"id", nullptr}}, "`id` for command `delete_project`: missing required key id"},
  };
  for (const auto& [name, args, expected] : cases) {
    const std::string answered = outcome(name, args);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with".
    EXPECT_EQ(answered.rfind("error: invalid args " + expected, 0), 0u) << answered;
  }
  // Arguments are refused before a command's body has any effect: no docker call is recorded, and
  // the row, compared whole as JSON, is the one stored at the beginning.
  EXPECT_TRUE(docker_calls().empty());
  EXPECT_EQ(Json(stored_shop()), Json(shop_));
}

TEST_F(EnvironmentCommandsTest, CommandsTakingAnIdAnswerProjectNotFound) {
  // Apart from the id added in the loop, these arguments are valid, so the lookup is what fails. A
  // missing `allowHostsEdit`, for example, would be answered with an argument error instead.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"project_has_frontend", Json::object()},
      {"list_project_scripts", Json::object()},
      {"update_project_dev_command", {{"devCommand", "npm run dev"}}},
      {"start_environment", {{"allowHostsEdit", true}}},
      {"stop_environment", Json::object()},
      {"restart_environment", {{"allowHostsEdit", false}}},
      {"get_environment_status", Json::object()},
      {"get_logs", Json::object()},
      {"run_project_command", {{"command", "ls"}}},
  };
  // Leaves one known line in the build log. The check at the end finds exactly that line, so no
  // refused command cleared the log or added to it.
  EnvironmentLog::clear("Earlier");
  // Each case is copied, because the loop adds the id to its arguments and `cases` is const.
  for (auto [name, args] : cases) {
    SCOPED_TRACE(name);
    args["id"] = "no-such-project";
    EXPECT_EQ(outcome(name, args), "error: Project not found");
  }
  // A blank command is refused before the lookup.
  EXPECT_EQ(outcome("run_project_command", {{"id", "no-such-project"}, {"command", " \t "}}),
            "error: Command cannot be empty");
  EXPECT_EQ(EnvironmentLog::tail(10), (std::vector<std::string>{"--- Building environment: Earlier ---"}));
  EXPECT_TRUE(docker_calls().empty());
}

TEST_F(EnvironmentCommandsTest, APoisonedLockFailsTheNewCommands) {
  // An exception thrown while the database is held reaches the caller and leaves the lock
  // poisoned. Commands that need the database afterwards answer an error rather than work on data
  // that may be half changed.
  EXPECT_THROW(state_.db.with([](db::Database&) { throw std::logic_error("broke off half-way"); }), std::logic_error);
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"list_projects", Json::object()},
           {"delete_project", {{"id", shop_.id}}},
           {"start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}}},
           {"get_logs", {{"id", shop_.id}}},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(name, args), "error: poisoned lock: another task failed inside");
  }
  EXPECT_TRUE(docker_calls().empty());
}

TEST_F(EnvironmentCommandsTest, StartMarksStartingFirstAndStoresTheFailedStepAsError) {
  store_running_shop();
  // The build's first docker call waits, so the row can be read while the build runs.
  failing_network(/*delay_ms=*/1500);
  // The command runs on its own thread because it blocks until the build ends, while this thread
  // reads the row in the meantime. The future's destructor also waits, so the captured references
  // stay valid if an assertion leaves the test early.
  auto answer = std::async(std::launch::async, [&] {
    return call("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}});
  });
  // The Starting status is written before the build's first docker call. Once that call is
  // recorded the row can be read without a race, and the 1500 ms delay keeps the build from ending
  // meanwhile.
  wait_for_docker_call({"network", "inspect"});
  // Closing the window now would cut the build off: the window asks first.
  EXPECT_TRUE(commands::lasting_work::any());
  // Marking the start changes only the status: the old address and the old `updated_at` are still
  // there. The outcome checked further down is what clears the address and moves the time.
  const auto during = stored_shop();
  EXPECT_EQ(during.status, ProjectStatus::Starting);
  EXPECT_EQ(during.url, shop_.url);
  EXPECT_EQ(during.updated_at, kLongAgo);
  EXPECT_EQ(EnvironmentLog::tail(100).front(), "--- Building environment: Shop ---");

  // Waits for the build to end. Reading the row or `lasting_work::any()` before this would still
  // show the start under way.
  const auto result = answer.get();
  ASSERT_TRUE(result && result->ok) << result->value;
  EXPECT_FALSE(commands::lasting_work::any());
  EXPECT_EQ(result->value["status"], "error");
  EXPECT_EQ(result->value["message"], kNetworkFailure);
  const auto after = stored_shop();
  EXPECT_EQ(after.status, ProjectStatus::Error);
  EXPECT_EQ(after.url, std::nullopt);
  EXPECT_NE(after.updated_at, kLongAgo);
}

// A failure outside the steps (here the container list at the build's end) is stored as error
// while the start holds its lock: never left "starting", to be read later as cut off.
TEST_F(EnvironmentCommandsTest, AStartThatFailsOutsideItsStepsIsStoredAsError) {
  store_running_shop();
  // Matches any docker call that begins with `ps`. The build steps succeed, then listing the
  // containers at the end fails.
  fakes().on("docker", {"ps"}, {.err = "list boom\n", .exit_code = 1});
  javascript_shop();

  const auto answer = outcome("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}});
  // Unlike a failed step, which answers normally with the status "error", this failure makes the
  // command itself fail. Only both ends of the text are compared, which leaves the rest of the
  // docker command line open.
  EXPECT_TRUE(answer.starts_with("error: docker ps -a") && answer.ends_with("failed: list boom")) << answer;
  const auto after = stored_shop();
  EXPECT_EQ(after.status, ProjectStatus::Error);
  EXPECT_EQ(after.url, std::nullopt);
  // A stored failure is an outcome, not an interruption, so no mark may remain. The lock must be
  // free as well, or the next start would be refused.
  EXPECT_FALSE(interrupted_starts::marked(shop_.id));
  EXPECT_EQ(lifecycle_lock::running(shop_.id), std::nullopt);
}

TEST_F(EnvironmentCommandsTest, StartOfAProjectWhoseFolderIsGoneFailsBeforeAnythingRuns) {
  store_running_shop();
  EnvironmentLog::clear("Earlier");
  // Removed after the row was stored, so the project is still found and only its folder is
  // missing.
  std::filesystem::remove_all(shop_.path);

  EXPECT_EQ(outcome("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}}),
            "error: Project folder not found: " + shop_.path +
                ". Move it back, or add the project again from its new place.");
  EXPECT_TRUE(docker_calls().empty());
  // The refused start must not bring the folder back, for instance by writing a build file into
  // it.
  EXPECT_FALSE(std::filesystem::exists(shop_.path));
  const auto after = stored_shop();
  EXPECT_EQ(std::tie(after.status, after.url, after.updated_at), std::tie(shop_.status, shop_.url, shop_.updated_at));
  EXPECT_EQ(EnvironmentLog::tail(10), (std::vector<std::string>{"--- Building environment: Earlier ---"}));
}

TEST_F(EnvironmentCommandsTest, StartGivesALiveTunnelItsPublicAddressBack) {
  live_tunnel();
  // The build stops at the network step, before it would create the app. A `docker run` of the app
  // among the calls therefore comes from giving the live tunnel its address back, which happens
  // even though the build failed.
  failing_network();
  const auto answer = call("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value["status"], "error");
  const auto calls = docker_calls();
  const auto app_run = std::find_if(calls.begin(), calls.end(), [](const Args& a) {
    return starts_with(a, {"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-shop-app"});
  });
  // Must be an ASSERT: the next line dereferences the iterator, which is invalid when no such call
  // was made.
  ASSERT_NE(app_run, calls.end());
  EXPECT_NE(std::find(app_run->begin(), app_run->end(), "APP_URL=" + kTunnelUrl), app_run->end());
}

TEST_F(EnvironmentCommandsTest, OnlyAStartThatEndsRunningRefreshesAConnectedProjectsEditorFiles) {
  testing::TempDir build;
  // Points the program lookup at a file made for this test, so the result does not depend on what
  // is built or installed on the machine.
  testing::ScopedEnv program("HARVOKE_MCP_BINARY", build.write("harvoke-mcp", "program").string());
  // Having this config is what makes the project a connected one. The outdated program path shows
  // later whether the file was rewritten.
  mcp_connect::McpConnectManager::write_cursor_config(shop_, "/old/place/harvoke-mcp");
  const auto rules = std::filesystem::path(shop_.path) / ".cursor" / "rules" / "harvoke.mdc";

  failing_network();
  ASSERT_EQ(call("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}})->value["status"], "error");
  EXPECT_FALSE(std::filesystem::exists(rules));

  // The failing network answers have to go before the second start, otherwise it would end in
  // error like the first.
  fresh_fakes();
  javascript_shop();
  const auto answer = call("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}});
  ASSERT_TRUE(answer && answer->ok);
  ASSERT_EQ(answer->value["status"], "running") << answer->value;
  EXPECT_TRUE(std::filesystem::exists(rules));
  // The old path has been replaced by the program's place under the home folder, which shows that
  // the existing config was refreshed along with the rules file.
  EXPECT_TRUE(text::contains(testing::read_file(std::filesystem::path(shop_.path) / ".cursor" / "mcp.json"),
                             (home_.home() / ".harvoke" / "bin" / "harvoke-mcp").string()));
}

TEST_F(EnvironmentCommandsTest, StopEndsTheTunnelAndStoresStopped) {
  store_running_shop();
  // The helper has already stored the row once, so these two fields need the second `store` to
  // reach the command.
  shop_.exposed = true;
  shop_.expose_url = kTunnelUrl;
  store(shop_);
  live_tunnel();

  const auto answer = call("stop_environment", {{"id", shop_.id}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value["status"], "stopped");
  EXPECT_EQ(answer->value["message"], "Environment stopped");
  const auto after = stored_shop();
  EXPECT_EQ(after.status, ProjectStatus::Stopped);
  EXPECT_EQ(after.url, std::nullopt);
  EXPECT_FALSE(after.exposed);
  EXPECT_EQ(after.expose_url, std::nullopt);
  EXPECT_NE(after.updated_at, kLongAgo);
  // The tunnel's own record has to go as well as the row's `exposed` and `expose_url`. A record
  // left behind would let a later start treat the project as still public.
  EXPECT_EQ(TunnelStore::record(shop_.id), std::nullopt);
  EXPECT_TRUE(docker_called({"network", "rm", "harvoke-shop-net"}));
}

TEST_F(EnvironmentCommandsTest, RestartStopsThenStarts) {
  store_running_shop();
  live_tunnel();
  failing_network();
  const auto answer = call("restart_environment", {{"id", shop_.id}, {"allowHostsEdit", false}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value["message"], kNetworkFailure);
  // `docker_call_index` gives the number of calls when nothing matches, so this also fails if
  // `network rm` never ran. That `network create` ran is already shown by the failure message
  // above.
  EXPECT_LT(docker_call_index({"network", "rm"}), docker_call_index({"network", "create"}));
  // The stop half ended the tunnel, so the start half applied no public address.
  EXPECT_FALSE(docker_called({"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-shop-app"}));
  EXPECT_EQ(stored_shop().status, ProjectStatus::Error);
}

TEST_F(EnvironmentCommandsTest, WithoutDockerNothingIsStoredAndRestartStartsNothing) {
  store_running_shop();
  EnvironmentLog::clear("Earlier");
  // With no docker program to run, the commands fail at the launch itself, which is a different
  // error from an engine that answers with a failure.
  fresh_fakes(/*with_docker=*/false);
  for (const char* name : {"stop_environment", "restart_environment", "get_environment_status"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(name, {{"id", shop_.id}, {"allowHostsEdit", false}}).rfind("error: Failed to run docker ps -a", 0),
              0u);
  }
  // A stop that could not reach docker must not be stored as stopped, because the containers may
  // still be running. The unchanged log shows that the restart did not go on to its build.
  EXPECT_EQ(Json(stored_shop()), Json(shop_));
  EXPECT_EQ(EnvironmentLog::tail(10), (std::vector<std::string>{"--- Building environment: Earlier ---"}));
}

TEST_F(EnvironmentCommandsTest, WithTheEngineGoneChecksFailAndNothingIsStored) {
  store_running_shop();
  // The empty prefix matches every docker call, so whichever one a command makes first meets the
  // same failure.
  fakes().on("docker", {}, {.err = kDaemonGone + "\n", .exit_code = 1});
  // In docker's words, never behind the command line that met them.
  const std::string failure = "error: " + kDaemonGone;
  for (const char* name : {"get_environment_status", "stop_environment", "restart_environment"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(name, {{"id", shop_.id}, {"allowHostsEdit", false}}), failure);
  }
  // The list still succeeds when docker cannot be asked: it falls back on the stored status, so
  // the projects stay visible.
  const auto listed = call("list_projects", Json::object());
  ASSERT_TRUE(listed && listed->ok);
  EXPECT_EQ(listed->value[0]["status"], "running");
  EXPECT_EQ(Json(stored_shop()), Json(shop_));
  EXPECT_FALSE(docker_called({"network", "create"}));
}

TEST_F(EnvironmentCommandsTest, AProjectWhoseStartRunsStaysStarting) {
  store_running_shop();
  failing_network(/*delay_ms=*/1500);
  // Half-built: the database runs, the app container is not there yet.
  fakes().on("docker", {"ps"}, {.out = "harvoke-shop-db|mysql:8|Up 1 second|\n"});
  auto started = std::async(std::launch::async, [&] {
    return call("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}});
  });
  wait_for_docker_call({"network", "inspect"});

  // Both reads have to finish within the 1500 ms that the build's first call is held. Judged by
  // the containers alone the project would look broken, since only the database is listed; the
  // running start takes precedence.
  const auto listed = call("list_projects", Json::object());
  ASSERT_TRUE(listed && listed->ok);
  EXPECT_EQ(listed->value[0]["status"], "starting");
  const auto status = call("get_environment_status", {{"id", shop_.id}});
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->value["status"], "starting");
  EXPECT_EQ(status->value["message"], nullptr);
  EXPECT_EQ(stored_shop().status, ProjectStatus::Starting);
  EXPECT_EQ(stored_shop().updated_at, kLongAgo);

  // Waits for the start to store its own outcome. The live check that follows is no longer held
  // back and reports the missing app container.
  ASSERT_TRUE(started.get()->ok);
  EXPECT_EQ(stored_shop().status, ProjectStatus::Error);
  // Once the start is over, the live check speaks again.
  EXPECT_EQ(call("get_environment_status", {{"id", shop_.id}})->value["message"],
            "Containers stopped unexpectedly (for example after a Docker restart). Try Rebuild.");
}

// The other program's start holds the same mark; the live checks here honour it until it ends.
TEST_F(EnvironmentCommandsTest, AStartOfTheOtherProgramStaysStarting) {
  shop_.status = ProjectStatus::Starting;
  shop_.url.reset();
  store(shop_);
  // Half-built: the database runs, the app container is not there yet.
  fakes().on("docker", {"ps"}, {.out = "harvoke-shop-db|mysql:8|Up 1 second|\n"});
  {
    // Held in this process, it stands for a start in the other program. The lock is released at
    // the closing brace, and the checks after the block depend on that.
    const lifecycle_lock::Hold other_start(shop_.id, lifecycle_lock::Operation::Start);
    const auto listed = call("list_projects", Json::object());
    ASSERT_TRUE(listed && listed->ok);
    EXPECT_EQ(listed->value[0]["status"], "starting");
    const auto status = call("get_environment_status", {{"id", shop_.id}});
    ASSERT_TRUE(status && status->ok);
    EXPECT_EQ(status->value["status"], "starting");
    // Compares the whole row, so even a write that kept the status but changed the time would be
    // noticed.
    EXPECT_EQ(Json(stored_shop()), Json(shop_));
  }
  // Once the start is over, the live check writes again.
  const auto listed = call("list_projects", Json::object());
  ASSERT_TRUE(listed && listed->ok);
  EXPECT_EQ(listed->value[0]["status"], "error");
  EXPECT_EQ(stored_shop().status, ProjectStatus::Error);
}

// While a start, stop, rebuild or delete of the project runs (here or in the other program),
// each of them answers at once which runs, and touches nothing: no docker call, no row, no mark.
// Live checks leave the row to the operation that runs; a build reads "starting".
TEST_F(EnvironmentCommandsTest, EveryLifecycleCommandIsRefusedWhileAnotherOperationRuns) {
  using lifecycle_lock::Operation;
  const std::vector<std::pair<Operation, std::string>> holders = {
      {Operation::Start, "A start of this project is running; its status shows when it ends."},
      {Operation::Stop, "A stop of this project is running; its status shows when it ends."},
      {Operation::Rebuild, "A rebuild of this project is running; its status shows when it ends."},
      {Operation::Delete, "A delete of this project is running; its status shows when it ends."},
  };
  const std::vector<std::pair<std::string, Json>> commands = {
      {"start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}}},
      {"stop_environment", {{"id", shop_.id}}},
      {"restart_environment", {{"id", shop_.id}, {"allowHostsEdit", false}}},
      {"delete_project", {{"id", shop_.id}}},
  };
  // Stored with another address than the live one: a check that wrote would change the row.
  store_running_shop();
  for (const auto& [holder, refusal] : holders) {
    SCOPED_TRACE(refusal);
    // Lives for the whole round, so both the commands and the live checks below meet the same
    // running operation.
    const lifecycle_lock::Hold other(shop_.id, holder);
    // Cut off earlier: its mark must outlast the refused commands.
    state_.db.with([&](db::Database& db) { interrupted_starts::store_cut_off(db, shop_, interrupted_starts::Work::Stop); });
    // Puts the row back to what `shop_` holds, whatever the line above wrote to it, so that only
    // the mark is left from the earlier interruption.
    store(shop_);
    for (const auto& [name, args] : commands) {
      SCOPED_TRACE(name);
      // Needed for each command, so that the empty call list below speaks of this command alone.
      // The app is scripted as running because a command that did look would then find an address
      // other than the stored one.
      fresh_fakes();
      running_app();
      EXPECT_EQ(outcome(name, args), "error: " + refusal);
      EXPECT_TRUE(docker_calls().empty());
      EXPECT_EQ(Json(stored_shop()), Json(shop_));
      EXPECT_TRUE(interrupted_starts::marked(shop_.id));
    }
    // The mark has served its purpose for the refused commands. Without it the live checks are
    // decided by the lock and the stored row alone.
    interrupted_starts::clear(shop_.id);
    // A start or rebuild is shown as "starting" although the row says Running. During a stop or
    // delete the stored status is shown as it is, here "running".
    const std::string shown = holder == Operation::Start || holder == Operation::Rebuild ? "starting" : "running";
    const auto status = call("get_environment_status", {{"id", shop_.id}});
    ASSERT_TRUE(status && status->ok);
    EXPECT_EQ(status->value["status"], shown);
    const auto listed = call("list_projects", Json::object());
    ASSERT_TRUE(listed && listed->ok);
    EXPECT_EQ(listed->value[0]["status"], shown);
    // The operation that runs stores its outcome.
    EXPECT_EQ(Json(stored_shop()), Json(shop_));
  }
}

// A start whose program ended before it stored its outcome (its window closed): the row still
// says "starting" and no start holds the lock. It reads as error with its reason, in either
// program, until the project is started or stopped again.
TEST_F(EnvironmentCommandsTest, AStartCutOffByItsProgramsEndIsAnErrorUntilTheNextStartOrStop) {
  const std::string interrupted = "The last build was interrupted before it finished. Rebuild to finish it.";
  // Leaves the row as a program that ended in mid-build would: Starting, without an address, and
  // with no lock held. It is called again before each scenario, because the checks turn the row
  // into Error.
  const auto cut_off_start = [&] {
    shop_.status = ProjectStatus::Starting;
    shop_.url.reset();
    store(shop_);
  };
  // Cut off half-built, or before its first container.
  for (const std::string listing : {"harvoke-shop-db|postgres:16|Up 1 second|\n", ""}) {
    SCOPED_TRACE(listing);
    fresh_fakes();
    fakes().on("docker", {"ps"}, {.out = listing});
    cut_off_start();

    const auto listed = call("list_projects", Json::object());
    ASSERT_TRUE(listed && listed->ok);
    EXPECT_EQ(listed->value[0]["status"], "error");
    // Reads twice because the row already says Error by then. The reason must come from the mark
    // and must not be used up by the first read.
    for (int check = 0; check < 2; ++check) {
      const auto status = call("get_environment_status", {{"id", shop_.id}});
      ASSERT_TRUE(status && status->ok);
      EXPECT_EQ(status->value["status"], "error");
      EXPECT_EQ(status->value["message"], interrupted);
      EXPECT_EQ(stored_shop().status, ProjectStatus::Error);
    }

    ASSERT_TRUE(call("stop_environment", {{"id", shop_.id}})->ok);
    // Only the reason is checked: the stop has dropped the mark, so whatever message is given now
    // must not speak of an interrupted build.
    EXPECT_NE(call("get_environment_status", {{"id", shop_.id}})->value["message"], interrupted);
  }

  // A new start drops the reason: its own outcome speaks.
  fresh_fakes();
  failing_network();
  cut_off_start();
  // Confirms that the reason is there before the start. Without this, its absence afterwards would
  // prove nothing.
  ASSERT_EQ(call("get_environment_status", {{"id", shop_.id}})->value["message"], interrupted);
  const auto started = call("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}});
  ASSERT_TRUE(started && started->ok);
  EXPECT_EQ(started->value["message"], kNetworkFailure);
  // The failed start left no containers and no mark, so the live check finds a plain stopped
  // project, the same result as the Error case in the status table further down.
  EXPECT_EQ(call("get_environment_status", {{"id", shop_.id}})->value["status"], "stopped");
}

// Start-up stores every cut-off start as error, and leaves alone one whose outcome is stored and
// a project that a start, stop, rebuild or delete (of the other program) holds: it stores its own.
TEST_F(EnvironmentCommandsTest, StartUpSettlesOnlyStartsThatNoProgramRuns) {
  using lifecycle_lock::Operation;
  // Settles under the database lock, as the rows are read and changed in one go. It is called once
  // for each state to be tested.
  const auto start_up = [&] { state_.db.with([](db::Database& db) { interrupted_starts::settle_all(db); }); };
  shop_.status = ProjectStatus::Starting;
  store(shop_);
  // The row stays Starting all through this loop, so the lock alone decides. Any of the four
  // operations protects it, not just a start.
  for (const auto operation : {Operation::Start, Operation::Stop, Operation::Rebuild, Operation::Delete}) {
    const lifecycle_lock::Hold other_program(shop_.id, operation);
    start_up();
    EXPECT_EQ(stored_shop().status, ProjectStatus::Starting);
    EXPECT_FALSE(interrupted_starts::marked(shop_.id));
  }
  // Same row and same call as in the loop, but the last Hold has gone out of scope. Now the start
  // counts as cut off and gets both the Error status and the mark.
  start_up();
  EXPECT_EQ(stored_shop().status, ProjectStatus::Error);
  EXPECT_TRUE(interrupted_starts::marked(shop_.id));

  store_running_shop();
  // The settling above left a mark. It has to go first, or the last expectation would find the old
  // one and fail.
  interrupted_starts::clear(shop_.id);
  start_up();
  EXPECT_EQ(stored_shop().status, ProjectStatus::Running);
  EXPECT_FALSE(interrupted_starts::marked(shop_.id));
}

TEST_F(EnvironmentCommandsTest, StatusCheckWritesOnlyWhenStatusOrUrlChanged) {
  struct Case {
    ProjectStatus stored_status;
    std::optional<std::string> stored_url;
    bool app_running;
    bool written;
  };
  const std::string live_url = "http://localhost:32768";
  // The last column says whether the check may write. In the second case the status agrees but the
  // stored port 1111 differs from the live 32768, so the row is written; in the fourth, stopped
  // and without an address matches what is found, so it is not.
  const std::vector<Case> cases = {
      {ProjectStatus::Running, live_url, true, false},
      {ProjectStatus::Running, "http://localhost:1111", true, true},
      {ProjectStatus::Running, std::nullopt, true, true},
      {ProjectStatus::Stopped, std::nullopt, false, false},
      {ProjectStatus::Running, live_url, false, true},
      {ProjectStatus::Error, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.stored_status).dump() + " " + c.stored_url.value_or("-") + (c.app_running ? " live" : " gone"));
    shop_.status = c.stored_status;
    shop_.url = c.stored_url;
    store(shop_);
    // Clears the app answers of the round before. Otherwise a "gone" case that follows a "live"
    // one would still find the app running.
    fresh_fakes();
    if (c.app_running) running_app();

    const auto answer = call("get_environment_status", {{"id", shop_.id}});
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->value["status"], c.app_running ? "running" : "stopped");
    const auto after = stored_shop();
    EXPECT_EQ(after.status, c.app_running ? ProjectStatus::Running : ProjectStatus::Stopped);
    EXPECT_EQ(after.url, c.app_running ? std::optional(live_url) : std::nullopt);
    // `shop_` is stored with `kLongAgo` each round, so a changed time is the sign of a write, even
    // where status and address end up as they were.
    EXPECT_EQ(after.updated_at != kLongAgo, c.written);
  }
}

// A dev command that ends at once: the engine restarts the app again and again, so its start
// fails, and no read afterwards (the page's, the list's) stores it as running, whether it meets
// the app waiting to be restarted or up for a moment in between.
TEST_F(EnvironmentCommandsTest, NoStatusReadTurnsAFailedStartOfAnAppThatKeepsRestartingIntoRunning) {
  javascript_shop();
  // The answer to this inspect lists, in order, whether the app is restarting, its restart count,
  // its exit code and its network addresses. "true 1 0 " therefore means waiting for a restart
  // after one restart, with exit code 0 and no address.
  const Args run_details{"inspect", "-f",
                         "{{.State.Restarting}} {{.RestartCount}} {{.State.ExitCode}} "
                         "{{range .NetworkSettings.Networks}}{{.IPAddress}} {{end}}",
                         "harvoke-shop-app"};
  fakes().on("docker", run_details, {.out = "true 1 0 \n"}, 1);
  // The message expected further down is "> node -e 0", which shows that the time stamps are cut
  // off and the last of the two lines is taken.
  fakes().on("docker", {"logs", "--tail", "100", "--timestamps", "harvoke-shop-app"},
             {.out = "2026-12-18T09:20:40.100000001Z > build\n2026-12-18T09:20:40.100000002Z > node -e 0\n"});
  const auto started = call("start_environment", {{"id", shop_.id}, {"allowHostsEdit", false}});
  ASSERT_TRUE(started && started->ok);
  ASSERT_EQ(started->value["status"], "error");
  EXPECT_TRUE(started->value["message"].get<std::string>().starts_with(
      "Failed at Wait for dev server: Container harvoke-shop-app stopped (restarting (exit 0))"))
      << started->value["message"];
  // Keeps the row exactly as the failed start left it. Both moments are compared with this copy,
  // so a read that wrote anything at all, the time included, would fail.
  const auto failed = stored_shop();
  ASSERT_EQ(failed.status, ProjectStatus::Error);

  // Each moment is read twice: by the page's status read and by the list.
  const std::vector<std::pair<std::string, std::optional<std::string>>> moments{
      {"Restarting (0) 3 seconds ago|", std::nullopt},
      {"Up Less than a second|127.0.0.1:49153->5173/tcp", "false 3 0 172.18.0.3 \n"},
  };
  for (const auto& [listed, details] : moments) {
    SCOPED_TRACE(listed);
    // The answer is limited to two calls, one for the status read and one for the list, so it
    // cannot carry over into the next moment.
    fakes().on("docker", {"ps", "-a"}, {.out = "harvoke-shop-app|node:22-bookworm|" + listed + "\n"}, 2);
    if (details) fakes().on("docker", run_details, {.out = *details}, 2);
    const auto status = call("get_environment_status", {{"id", shop_.id}});
    ASSERT_TRUE(status && status->ok);
    EXPECT_EQ(status->value["status"], "error");
    EXPECT_EQ(status->value["url"], nullptr);
    EXPECT_EQ(status->value["message"], "The app keeps restarting. Its last log line: > node -e 0");
    const auto list = call("list_projects", Json::object());
    ASSERT_TRUE(list && list->ok);
    EXPECT_EQ(list->value[0]["status"], "error");
    EXPECT_EQ(Json(stored_shop()), Json(failed));
  }
}

TEST_F(EnvironmentCommandsTest, AppLogsReadHundredLinesUnlessTold) {
  running_app();
  // The blank line between the two is dropped, which is why two entries are expected and the
  // second one is "second".
  fakes().on("docker", {"exec", "harvoke-shop-app", "sh", "-c"}, {.out = "first\n\nsecond\n"});
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "tail -n 100 "},
      {{{"tail", nullptr}}, "tail -n 100 "},
      {{{"tail", 0}}, "tail -n 0 "},
      {{{"tail", 7}}, "tail -n 7 "},
  };
  // Copied, since the id is added to the arguments. A `tail` of null counts as not given and reads
  // 100 lines, while 0 is a real value and is passed on as it is.
  for (auto [args, expected] : cases) {
    SCOPED_TRACE(args.dump());
    args["id"] = shop_.id;
    const auto answer = call("get_logs", args);
    ASSERT_TRUE(answer && answer->ok);
    ASSERT_EQ(answer->value.size(), 2u);
    EXPECT_EQ(answer->value[0]["container"], "laravel");
    EXPECT_EQ(answer->value[1]["message"], "second");
    EXPECT_NE(last_exec_script().find(expected), std::string::npos) << last_exec_script();
  }
}

TEST_F(EnvironmentCommandsTest, ConsoleRunsTheTrimmedCommandInTheAppUnlessTold) {
  running_app();
  fakes().on("docker", {"exec"}, {.out = "done\n"});
  struct Case {
    Json args;
    std::string container;
    std::string script_part;
    bool expanded;
  };
  // Each script part is looked for in the arguments joined by spaces, then a newline, then the
  // input. In "sh 6 /var/www/html" the number equals the length of the trimmed "php -v", and "ls"
  // gives 2, so surrounding blanks left in the command would show here.
  const std::vector<Case> cases = {
      {{{"command", "  php -v \n"}}, "harvoke-shop-app", "sh 6 /var/www/html\nphp -v", false},
      {{{"command", "ls"}, {"target", nullptr}, {"dbExpanded", nullptr}}, "harvoke-shop-app", "sh 2 /var/www/html\nls", false},
      {{{"command", "ls"}, {"target", "queue"}}, "harvoke-shop-queue-1", "sh 2 /var/www/html\nls", false},
      {{{"command", "select 1"}, {"target", "db"}}, "harvoke-shop-db", "psql ", false},
      {{{"command", "select 1"}, {"target", "db"}, {"dbExpanded", true}}, "harvoke-shop-db", "psql ", true},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.args.dump());
    c.args["id"] = shop_.id;
    const auto answer = call("run_project_command", c.args);
    ASSERT_TRUE(answer && answer->ok) << answer->value;
    EXPECT_EQ(answer->value["container"], c.container);
    EXPECT_EQ(answer->value["command"], text::trim(c.args["command"].get<std::string>()));
    EXPECT_EQ(answer->value["stdout"], "done\n");
    // The whole exec and what it reads: a shell script with the command on its input for the app
    // and the queue, the client's own arguments for SQL.
    const auto calls = fakes().calls();
    const auto exec = std::find_if(calls.rbegin(), calls.rend(),
                                   [](const testing::FakeCall& call) { return starts_with(call.args, {"exec"}); });
    ASSERT_NE(exec, calls.rend());
    const std::string script = text::join(exec->args, " ") + "\n" + exec->input;
    EXPECT_NE(script.find(c.script_part), std::string::npos) << script;
    // The spaces around `-x` keep it from matching inside a longer argument. The flag must appear
    // only in the case that sets `dbExpanded`; null and a missing key both leave it out.
    EXPECT_EQ(script.find(" -x ") != std::string::npos, c.expanded) << script;
  }
}

TEST_F(EnvironmentCommandsTest, BuildAndInstallLogsAnswerTheirLastLines) {
  // 250 lines are more than either default, 200 for the build log and 100 for the install log, so
  // both limits show. Asking for 1000 gives just the 250 there are.
  for (int line = 1; line <= 250; ++line) {
    EnvironmentLog::append("build " + std::to_string(line));
    install_log::InstallLog::append("install " + std::to_string(line));
  }
  struct Case {
    std::string name;
    Json args;
    size_t count;
  };
  const std::vector<Case> cases = {
      {"get_environment_log", Json::object(), 200},
      {"get_environment_log", {{"tail", nullptr}}, 200},
      {"get_environment_log", {{"tail", 0}}, 0},
      {"get_environment_log", {{"tail", 1000}}, 250},
      {"get_install_log", Json::object(), 100},
      {"get_install_log", {{"tail", 3}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    const auto answer = call(c.name, c.args);
    ASSERT_TRUE(answer && answer->ok);
    // Has to stop the test on a mismatch, because calling back() on an answer that is unexpectedly
    // empty would not be valid. The check for a count above 0 covers the case where an empty
    // answer is right.
    ASSERT_EQ(answer->value.size(), c.count);
    if (c.count > 0) {
      EXPECT_TRUE(answer->value.back().get<std::string>().ends_with(" 250"));
    }
  }
}

}  // namespace
}  // namespace harvoke
