// The real harvoke-mcp program, spoken to over its standard input and output, drives a Laravel
// environment on a real engine: start, status, exec, sql, logs and stop, each leaving its row in
// the audit log and the stored project in step. A command longer than any argument runs, and a
// call cut off by the end of the server's input leaves nothing running in its container. A start
// the client gave up on holds its project to the end: a start or stop sent after it, or a
// command of the desktop program, is refused at once and runs nothing.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_state.h"
#include "db.h"
#include "docker.h"
#include "json_form.h"
#include "support/command_calls.h"
#include "support/engine.h"
#include "support/mcp_process.h"
#include "text.h"

namespace harvoke::mcp {
namespace {

using docker::DockerManager;
using ::testing::HasSubstr;
using namespace testing::engine;
using testing::McpProcess;

class McpEngineTest : public EngineTest {};

TEST_F(McpEngineTest, ToolsDriveALaravelEnvironmentAndLeaveTheirAuditRows) {
  FixtureCopy app("laravel-app");
  const auto project = track(project_on("E2E Mcp", app.path(), models::ProjectStack::Laravel));
  const std::string prefix = DockerManager::prefix(project);
  db::Database::open().insert_project(project);
  const auto stored = [&] { return *db::Database::open().get_project(project.id); };

  McpProcess server(HARVOKE_MCP_PROGRAM, project.id);
  const Json initialized = server.initialize();
  ASSERT_EQ(initialized["result"]["serverInfo"]["name"], "harvoke-mcp") << initialized.dump();

  const Json started = Json::parse(server.call("start"));
  ASSERT_EQ(started["status"], "running") << started.dump(2);
  const std::string url = started["url"].get<std::string>();
  EXPECT_EQ(url, "http://localhost:" + std::to_string(DockerManager::app_host_port(project)));
  EXPECT_EQ(stored().status, models::ProjectStatus::Running);
  EXPECT_EQ(stored().url, url);

  const Json status = Json::parse(server.call("status"));
  EXPECT_EQ(status["status"], "running");
  EXPECT_EQ(status["health"], "healthy");
  EXPECT_EQ(status["url"], url);

  const Json artisan = Json::parse(server.call("exec", {{"command", "  php artisan migrate:status  "}}));
  EXPECT_EQ(artisan["exit_code"], 0) << artisan.dump(2);
  EXPECT_THAT(artisan["stdout"].get<std::string>(), HasSubstr("create_users_table Ran"));
  const Json failing = Json::parse(server.call("exec", {{"command", "exit 3"}, {"target", "Queue"}}));
  EXPECT_EQ(failing["exit_code"], 3);
  EXPECT_EQ(failing["success"], false);
  EXPECT_EQ(failing["container"], prefix + "-queue-1");

  const Json users = Json::parse(server.call("sql", {{"sql", "SELECT email FROM users;"}}));
  EXPECT_EQ(users["success"], true) << users.dump(2);
  EXPECT_THAT(users["stdout"].get<std::string>(), HasSubstr("test@example.com"));
  const Json expanded = Json::parse(server.call("sql", {{"sql", "SELECT email FROM users;"}, {"expanded", true}}));
  EXPECT_THAT(expanded["stdout"].get<std::string>(), HasSubstr("-[ RECORD 1 ]"));

  const Json app_log = Json::parse(server.call("logs"));
  ASSERT_TRUE(app_log.is_array()) << app_log.dump();
  EXPECT_EQ(app_log.back()["message"], "No Laravel log file found yet.");
  const Json db_log = Json::parse(server.call("logs", {{"source", "DB"}, {"tail", 500}}));
  EXPECT_EQ(db_log["container"], prefix + "-db");
  EXPECT_THAT(db_log["lines"].get<std::string>(), HasSubstr("database system is ready to accept connections"));

  const Json stopped = Json::parse(server.call("stop"));
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(stored().status, models::ProjectStatus::Stopped);
  EXPECT_EQ(stored().url, std::nullopt);
  EXPECT_THAT(engine_objects(project).containers, ::testing::IsEmpty());

  // One row per call, in call order (the list is newest first).
  auto rows = db::Database::open().list_audit_entries(project.id, 50);
  std::reverse(rows.begin(), rows.end());
  struct Row {
    std::string tool;
    std::optional<std::string> command;
    std::optional<std::string> container;
    std::optional<int32_t> exit_code;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> recorded;
  for (const auto& row : rows) recorded.push_back({row.tool, row.command, row.container, row.exit_code});
  const std::vector<Row> expected{
      {"start", std::nullopt, std::nullopt, std::nullopt},
      {"status", std::nullopt, std::nullopt, std::nullopt},
      {"exec", "php artisan migrate:status", prefix + "-app", 0},
      {"exec", "exit 3", prefix + "-queue-1", 3},
      {"sql", "SELECT email FROM users;", prefix + "-db", 0},
      {"sql", "SELECT email FROM users;", prefix + "-db", 0},
      {"logs", "laravel", "laravel", std::nullopt},
      {"logs", "DB", prefix + "-db", std::nullopt},
      {"stop", std::nullopt, std::nullopt, std::nullopt},
  };
  ASSERT_EQ(recorded.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(recorded[i] == expected[i]) << "row " << i << ": " << recorded[i].tool << " "
                                            << recorded[i].command.value_or("null") << " "
                                            << recorded[i].container.value_or("null");
  }
}

TEST_F(McpEngineTest, ALongCommandRunsAndACallCutOffByTheEndOfInputLeavesNothingRunningInTheContainer) {
  testing::TempDir folder;
  const auto project = track(project_on("E2E Mcp Hold", folder.path(), models::ProjectStack::Laravel));
  db::Database::open().insert_project(project);
  // The app container alone is enough for exec: the PHP image, kept running.
  const std::string app = DockerManager::prefix(project) + "-app";
  DockerManager::run_success(
      {"run", "-d", "--name", app, "--entrypoint", "sleep", "serversideup/php:8.3-cli", "infinity"});

  McpProcess server(HARVOKE_MCP_PROGRAM, project.id);
  server.initialize();
  // Far beyond the 128 KiB one argument may hold, with quotes and text the shell must keep.
  const std::string word = "caf\u00e9'\"$HOME" + std::string(200'000, 'x');
  const std::string count_it = "printf '%s' " + text::shell_quote(word) + " | wc -c; pwd";
  const Json counted = Json::parse(server.call("exec", {{"command", count_it}}));
  EXPECT_EQ(counted["exit_code"], 0) << counted["stderr"];
  EXPECT_EQ(counted["stdout"], std::to_string(word.size()) + "\n/var/www/html\n");

  // A command that never ends, with a child of its own; the client goes away while it runs.
  const std::string never_ends = "sh -c 'sleep 4711' & sleep 4712";
  server.send_request("tools/call", {{"name", "exec"}, {"arguments", {{"command", never_ends}}}});
  ASSERT_TRUE(within_seconds(30, [&] { return processes_with(app, "sleep 471").size() >= 2; }))
      << text::join(processes_with(app, "sleep"), "\n");
  EXPECT_EQ(server.finish_within(std::chrono::seconds(1)), 0) << "the server did not exit within a second";
  EXPECT_TRUE(within_seconds(10, [&] { return processes_with(app, "sleep 471").empty(); }))
      << "still running in the container:\n" << text::join(processes_with(app, "sleep 471"), "\n");
}


// The app container's create events since `since` (seconds since the epoch), as the engine lists them.
std::vector<std::string> app_creations(const std::string& app, std::time_t since) {
  const auto listed = DockerManager::run_success({"events", "--since", std::to_string(since), "--until",
                                                  std::to_string(std::time(nullptr) + 1), "--filter",
                                                  "container=" + app, "--filter", "event=create", "--format",
                                                  "{{.ID}}"});
  return text::split_lines(listed);
}

TEST_F(McpEngineTest, AStartCancelledByTheClientRunsToItsEndWhileEveryOtherOperationIsRefused) {
  const std::string refusal = "A start of this project is running; its status shows when it ends.";
  struct Second {
    std::string label;
    // Sends the second operation while the start runs; answers what it was told.
    std::function<std::string(McpProcess&, const std::string& id)> send;
  };
  const auto tool = [](const std::string& name) {
    return [name](McpProcess& server, const std::string&) {
      const int call = server.send_request("tools/call", {{"name", name}, {"arguments", Json::object()}});
      const Json answer = server.next_message(std::chrono::seconds(10));
      const bool refused = answer["id"] == call && answer.contains("error");
      return refused ? answer["error"]["message"].get<std::string>() : answer.dump();
    };
  };
  const std::vector<Second> seconds = {
      {"start again", tool("start")},
      {"stop", tool("stop")},
      {"the desktop program's start",
       [](McpProcess&, const std::string& id) {
         AppState desktop(db::Database::open());
         return testing::command_outcome(desktop, "start_environment", {{"id", id}, {"allowHostsEdit", false}});
       }},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.label);
    FixtureCopy app("node-app");
    const auto project = track(project_on("E2E Mcp Retry", app.path(), models::ProjectStack::Javascript));
    db::Database::open().insert_project(project);
    const auto stored = [&] { return *db::Database::open().get_project(project.id); };
    const std::string container = DockerManager::prefix(project) + "-app";
    const std::time_t began = std::time(nullptr);

    McpProcess server(HARVOKE_MCP_PROGRAM, project.id);
    server.initialize();
    const int start = server.send_request("tools/call", {{"name", "start"}, {"arguments", Json::object()}});
    // The client's time limit: it gives up on the start and sends the other operation at once.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server.notify("notifications/cancelled", {{"requestId", start}, {"reason", "timed out"}});
    const auto asked = std::chrono::steady_clock::now();
    const std::string told = second.send(server, project.id);
    EXPECT_THAT(told, ::testing::EndsWith(refusal));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(Json::parse(server.call("status"))["status"], "starting");

    ASSERT_TRUE(within_seconds(300, [&] { return stored().status != models::ProjectStatus::Starting; }));
    EXPECT_EQ(stored().status, models::ProjectStatus::Running);
    const uint16_t port = DockerManager::container_host_port(container, 5173);
    EXPECT_EQ(stored().url, "http://localhost:" + std::to_string(port));
    EXPECT_EQ(http_get(port, "localhost").status, 200);
    // The one container the first start ran, and no other.
    const std::string running_id = DockerManager::run_success({"inspect", "-f", "{{.Id}}", container});
    EXPECT_EQ(app_creations(container, began), std::vector<std::string>{text::trim(running_id)});
    EXPECT_EQ(server.finish(), 0);
  }
}

}  // namespace
}  // namespace harvoke::mcp
