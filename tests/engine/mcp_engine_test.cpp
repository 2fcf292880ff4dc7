// The real harvoke-mcp program, spoken to over its standard input and output, drives a Laravel
// environment on a real engine: start, status, exec, sql, logs and stop, each leaving its row in
// the audit log and the stored project in step. A command longer than any argument runs, and a
// call cut off by the end of the server's input leaves nothing running in its container.
#include <algorithm>
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db.h"
#include "docker.h"
#include "json_form.h"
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

}  // namespace
}  // namespace harvoke::mcp
