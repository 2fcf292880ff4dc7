// What a project's data goes through on a real engine with the stand-in images: text written
// through the console and the MCP sql tool keeps its bytes on MySQL and MariaDB, as the app's own
// connection reads them; a statement longer than any argument runs; waiting Redis jobs outlive new
// containers; a RabbitMQ project works its jobs from its first start, and a worker that cannot
// reach its broker fails its start with its log.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db.h"
#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "stacks/laravel.h"
#include "support/engine.h"
#include "support/mcp_process.h"
#include "text.h"

namespace harvoke::environment {
namespace {

using docker::DockerManager;
using models::CommandTarget;
using ::testing::HasSubstr;
using namespace testing::engine;

std::string build_log() { return text::join(environment_log::EnvironmentLog::tail(80), "\n"); }

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

void expect_running(const models::Project& project) {
  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running) << started.message.value_or("") << "\n" << build_log();
}

models::ExecResult sql(const models::Project& project, const std::string& statement) {
  auto result = EnvironmentManager::exec_command(project, statement, CommandTarget::Db, false);
  EXPECT_TRUE(result.success) << statement.substr(0, 200) << "\n" << result.stderr_text;
  return result;
}

// One line per value of the app's own query (PDO with the connection Laravel makes), in hex.
std::string app_reads_hex(const models::Project& project, const std::string& query) {
  const std::string script =
      "$pdo = new PDO('mysql:host='.getenv('DB_HOST').';dbname='.getenv('DB_DATABASE').';charset=utf8mb4', "
      "getenv('DB_USERNAME'), getenv('DB_PASSWORD'));"
      "foreach ($pdo->query('" + query + "') as $row) "
      "echo strtoupper(bin2hex($row[0])), PHP_EOL;";
  const auto output = DockerManager::exec(stacks::laravel::app_container_name(project), {"php", "-r", script});
  EXPECT_TRUE(output.success()) << output.stderr_text();
  return output.stdout_text();
}

struct ServerCase {
  std::string label;
  models::DatabaseType database;
  models::CacheType cache;
};

void PrintTo(const ServerCase& test_case, std::ostream* out) { *out << test_case.label; }

class QueueDataTest : public EngineTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(QueueDataTest, TextKeepsItsBytesLongStatementsRunAndRedisJobsOutliveNewContainers) {
  FixtureCopy app("laravel-app");
  auto record = project_on(GetParam().label, app.path(), models::ProjectStack::Laravel);
  record.database = GetParam().database;
  record.cache = GetParam().cache;
  record.queue = models::QueueType::Redis;
  const auto project = track(record);
  db::Database::open().insert_project(project);
  expect_running(project);

  // Accents, CJK and a character outside the Basic Multilingual Plane, through the console and
  // through the MCP server's sql tool.
  const std::string console_text = "Zoë 日本 — naïve café";
  const std::string tool_text = "Ünïcödé 漢字 🎉";
  sql(project, "CREATE TABLE notes (id INT PRIMARY KEY, body MEDIUMTEXT) CHARACTER SET utf8mb4;");
  sql(project, "INSERT INTO notes VALUES (1, '" + console_text + "');");
  testing::McpProcess server(HARVOKE_MCP_PROGRAM, project.id);
  server.initialize();
  const Json inserted = Json::parse(server.call("sql", {{"sql", "INSERT INTO notes VALUES (2, '" + tool_text + "');"}}));
  EXPECT_EQ(inserted["success"], true) << inserted.dump(2);

  // Read back byte for byte by the console, the tool and the app.
  const std::string expected_hex = hex(console_text) + "\n" + hex(tool_text);
  EXPECT_EQ(text::trim(sql(project, "SELECT HEX(body) FROM notes ORDER BY id;").stdout_text),
            "HEX(body)\n" + expected_hex);
  const Json read = Json::parse(server.call("sql", {{"sql", "SELECT body FROM notes ORDER BY id;"}}));
  EXPECT_EQ(read["stdout"], "body\n" + console_text + "\n" + tool_text + "\n") << read.dump(2);
  EXPECT_EQ(app_reads_hex(project, "SELECT body FROM notes ORDER BY id"), expected_hex);

  // Longer than any one argument may be (128 KiB), through both.
  const std::string filler(140000, 'x');
  sql(project, "INSERT INTO notes VALUES (3, '" + filler + "');");
  EXPECT_EQ(text::trim(sql(project, "SELECT LENGTH(body) FROM notes WHERE id = 3;").stdout_text), "LENGTH(body)\n140000");
  const Json long_read = Json::parse(server.call("sql", {{"sql", "SELECT LENGTH('" + filler + "') AS n;"}}));
  EXPECT_EQ(long_read["stdout"], "n\n140000\n") << long_read.dump().substr(0, 500);
  EXPECT_EQ(server.finish(), 0);

  // Two waiting jobs and a delayed one, on a queue no worker takes, through a second start and
  // through a stop and a start.
  const auto app_command = [&](const std::string& command) {
    const auto result = EnvironmentManager::exec_command(project, command, CommandTarget::App, false);
    EXPECT_TRUE(result.success) << command << "\n" << result.stdout_text << result.stderr_text;
  };
  app_command("php artisan demo:dispatch --connection=redis --queue=parked --count=2");
  app_command("php artisan demo:dispatch --connection=redis --queue=parked --delay=3600");
  const std::string redis = DockerManager::prefix(project) + "-redis";
  const auto waiting = [&] {
    return DockerManager::exec(redis, {"sh", "-c",
                                       "redis-cli LLEN queues:parked; redis-cli ZCARD queues:parked:delayed"})
        .stdout_text();
  };
  ASSERT_EQ(waiting(), "2\n1");
  expect_running(project);
  EXPECT_EQ(waiting(), "2\n1") << "after a second start";
  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
  expect_running(project);
  EXPECT_EQ(waiting(), "2\n1") << "after a stop and a start";
  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
}

INSTANTIATE_TEST_SUITE_P(Servers, QueueDataTest,
                         ::testing::Values(ServerCase{"E2E Text Mysql", models::DatabaseType::Mysql,
                                                      models::CacheType::Redis},
                                           ServerCase{"E2E Text Maria", models::DatabaseType::Mariadb,
                                                      models::CacheType::Valkey}),
                         [](const auto& info) { return text::replace_all(info.param.label, " ", ""); });

// The newest output of a container, both streams.
std::string container_output(const std::string& name) {
  const auto output = DockerManager::run({"logs", name});
  return output.stdout_text() + "\n" + output.stderr_text();
}

class RabbitmqTest : public EngineTest {};

TEST_F(RabbitmqTest, AJobRunsFromTheFirstStartAndAnUnreachableBrokerFailsTheWorkersStart) {
  FixtureCopy app("laravel-app");
  auto record = project_on("E2E Rabbit", app.path(), models::ProjectStack::Laravel);
  record.database = models::DatabaseType::Postgresql;
  record.cache = models::CacheType::None;
  record.queue = models::QueueType::Rabbitmq;
  const auto project = track(record);
  const std::string prefix = DockerManager::prefix(project);
  const std::string worker = stacks::laravel::worker_container_name(project, 1);
  expect_running(project);

  // The broker where Laravel's RabbitMQ connection reads it: .env and the containers.
  const std::string env = testing::read_file(app.path() / ".env");
  const std::vector<std::pair<std::string, std::string>> broker{{"RABBITMQ_HOST", prefix + "-rabbitmq"},
                                                                {"RABBITMQ_PORT", "5672"},
                                                                {"RABBITMQ_USER", "harvoke"},
                                                                {"RABBITMQ_PASSWORD", "mulvox"},
                                                                {"RABBITMQ_VHOST", "/"}};
  for (const auto& [key, value] : broker) {
    EXPECT_EQ(env_value(env, key), value) << key;
    EXPECT_EQ(DockerManager::exec(worker, {"printenv", key}).stdout_text(), value) << key;
  }

  // The worker of the first start takes a job the app dispatches.
  const auto dispatched = EnvironmentManager::exec_command(project, "php artisan demo:dispatch --connection=rabbitmq",
                                                           CommandTarget::App, false);
  ASSERT_TRUE(dispatched.success) << dispatched.stdout_text << dispatched.stderr_text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (container_output(worker).find("DemoJob ................................ DONE") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_THAT(container_output(worker), HasSubstr("DemoJob ................................ DONE"));

  // Without its broker the worker cannot work: its start fails with what it said.
  DockerManager::run_success({"stop", prefix + "-rabbitmq"});
  try {
    stacks::laravel::start_queue_workers(project);
    ADD_FAILURE() << "the workers' start succeeded without a broker";
  } catch (const Error& error) {
    EXPECT_THAT(error.message(), ::testing::StartsWith("Queue worker 1 keeps restarting. Recent logs:\n"));
    EXPECT_THAT(error.message(), HasSubstr("Unable to connect to RabbitMQ at " + prefix + "-rabbitmq:5672"));
  }
  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
}

}  // namespace
}  // namespace harvoke::environment
