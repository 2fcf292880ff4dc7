// The real harvoke-mcp program, spoken to over its standard input and output, drives a Laravel
// environment on a real engine: start, status, exec, sql, logs and stop, each leaving its row in
// the audit log and the stored project in step.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db.h"
#include "docker.h"
#include "json_form.h"
#include "support/engine.h"

extern char** environ;

namespace harvoke::mcp {
namespace {

using docker::DockerManager;
using ::testing::HasSubstr;
using namespace testing::engine;

// One harvoke-mcp process serving `project_id` by default, with the test's HOME and engine.
class McpProcess {
 public:
  explicit McpProcess(const std::string& project_id) {
    int to_server[2];
    int from_server[2];
    if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], STDOUT_FILENO);
    std::vector<std::string> variables{"HARVOKE_PROJECT_ID=" + project_id};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("HARVOKE_PROJECT_ID=")) variables.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = HARVOKE_MCP_PROGRAM;
    std::string serve = "serve";
    char* argv[] = {program.data(), serve.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(to_server[0]);
    close(from_server[1]);
    to_server_ = to_server[1];
    from_server_ = from_server[0];
    if (spawned != 0) throw std::runtime_error("could not start " + program);
  }
  ~McpProcess() {
    if (pid_ > 0) finish();
    close(from_server_);
  }
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  Json request(const std::string& method, Json params) {
    const int id = ++last_id_;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
      Json message = Json::parse(read_line());
      if (message.contains("id") && message["id"] == id) return message;
    }
  }

  void notify(const std::string& method) { send({{"jsonrpc", "2.0"}, {"method", method}}); }

  // The text of a tool's answer; a JSON-RPC error answer throws with its message.
  std::string call(const std::string& tool, Json arguments = Json::object()) {
    const Json answer = request("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
    if (answer.contains("error")) throw std::runtime_error(tool + ": " + answer["error"].dump());
    return answer["result"]["content"][0]["text"].get<std::string>();
  }

  // Closes the server's input and answers its exit status.
  int finish() {
    if (to_server_ >= 0) close(to_server_);
    to_server_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void send(const Json& message) {
    const std::string line = message.dump() + "\n";
    if (write(to_server_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("could not write to harvoke-mcp");
    }
  }

  // The next line of output; an environment start may take minutes, a silent server fails.
  std::string read_line() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd ready{from_server_, POLLIN, 0};
      if (poll(&ready, 1, 600'000) <= 0) throw std::runtime_error("harvoke-mcp did not answer");
      char buffer[65536];
      const ssize_t got = read(from_server_, buffer, sizeof buffer);
      if (got <= 0) throw std::runtime_error("harvoke-mcp closed its output");
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = 0;
  int to_server_ = -1;
  int from_server_ = -1;
  int last_id_ = 0;
  std::string pending_;
};

class McpEngineTest : public EngineTest {};

TEST_F(McpEngineTest, ToolsDriveALaravelEnvironmentAndLeaveTheirAuditRows) {
  FixtureCopy app("laravel-app");
  const auto project = track(project_on("E2E Mcp", app.path(), models::ProjectStack::Laravel));
  const std::string prefix = DockerManager::prefix(project);
  db::Database::open().insert_project(project);
  const auto stored = [&] { return *db::Database::open().get_project(project.id); };

  McpProcess server(project.id);
  const Json initialized = server.request(
      "initialize", {{"protocolVersion", "2025-03-26"}, {"capabilities", Json::object()},
                     {"clientInfo", {{"name", "engine-test"}, {"version", "1"}}}});
  ASSERT_EQ(initialized["result"]["serverInfo"]["name"], "harvoke-mcp") << initialized.dump();
  server.notify("notifications/initialized");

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

}  // namespace
}  // namespace harvoke::mcp
