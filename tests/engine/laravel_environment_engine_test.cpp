// Laravel environments built by EnvironmentManager on a real engine with the stand-in images:
// the app is fetched over its published port, the console and SQL run in its containers, and
// stop leaves nothing of the project running.
#include <algorithm>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "stacks/laravel.h"
#include "support/engine.h"
#include "text.h"

namespace harvoke::environment {
namespace {

using docker::DockerManager;
using models::CommandTarget;
using ::testing::HasSubstr;
using namespace testing::engine;

struct LaravelCase {
  std::string label;
  models::DatabaseType database;
  models::CacheType cache;
  models::QueueType queue;
  bool frontend;  // a package.json in the folder adds the Node step
  std::string driver;
  std::vector<std::string> roles;  // container roles, in the listing's name order
  std::string db_image;
  std::string cache_image;  // "" without a cache container
  std::vector<std::string> steps;
  std::vector<std::pair<std::string, std::string>> service_env;  // cache and queue lines of .env
};

// Between them every database server, both cache images, and the Redis and database queues
// (whose tables the workers' start checks through psql or mysql).
const LaravelCase kCases[] = {
    {"E2E Pg",
     models::DatabaseType::Postgresql,
     models::CacheType::Redis,
     models::QueueType::Database,
     false,
     "pgsql",
     {"app", "db", "queue-1", "redis"},
     "pgvector/pgvector:pg16",
     "redis:7-alpine",
     {"Create network", "Start database", "Start cache", "Start app", "Provision database", "Update .env",
      "Sync app container", "Wait for app", "Install PHP extensions", "Composer install", "Generate key",
      "Run migrations", "Start queue"},
     {{"CACHE_STORE", "redis"}, {"QUEUE_CONNECTION", "database"}, {"REDIS_PORT", "6379"}}},
    {"E2E Maria",
     models::DatabaseType::Mariadb,
     models::CacheType::Database,
     models::QueueType::Database,
     true,
     "mysql",
     {"app", "db", "queue-1"},
     "mariadb:11",
     "",
     {"Create network", "Start database", "Start app", "Provision database", "Update .env", "Sync app container",
      "Wait for app", "Install PHP extensions", "Composer install", "Generate key", "Run migrations",
      "Install Node", "Start queue"},
     {{"CACHE_STORE", "database"}, {"QUEUE_CONNECTION", "database"}}},
    {"E2E Mysql",
     models::DatabaseType::Mysql,
     models::CacheType::Valkey,
     models::QueueType::Redis,
     false,
     "mysql",
     {"app", "db", "queue-1", "redis"},
     "mysql:8",
     "valkey/valkey:8-alpine",
     {"Create network", "Start database", "Start cache", "Start app", "Provision database", "Update .env",
      "Sync app container", "Wait for app", "Install PHP extensions", "Composer install", "Generate key",
      "Run migrations", "Start queue"},
     {{"CACHE_STORE", "redis"}, {"QUEUE_CONNECTION", "redis"}, {"REDIS_PORT", "6379"}}},
};

void PrintTo(const LaravelCase& test_case, std::ostream* out) { *out << test_case.label; }

class LaravelEnvironmentTest : public EngineTest, public ::testing::WithParamInterface<LaravelCase> {};

std::string build_log() { return text::join(environment_log::EnvironmentLog::tail(80), "\n"); }

TEST_P(LaravelEnvironmentTest, BuildsServesRunsCommandsAndStops) {
  const LaravelCase& test_case = GetParam();
  FixtureCopy app("laravel-app");
  if (test_case.frontend) {
    std::ofstream(app.path() / "package.json") << "{\"private\": true}\n";
  }
  auto record = project_on(test_case.label, app.path(), models::ProjectStack::Laravel);
  record.database = test_case.database;
  record.cache = test_case.cache;
  record.queue = test_case.queue;
  const auto project = track(record);
  const std::string prefix = DockerManager::prefix(project);

  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running) << started.message.value_or("") << "\n" << build_log();
  EXPECT_EQ(started.message, "Environment is ready");
  EXPECT_EQ(step_names(started.steps), test_case.steps);
  std::vector<std::string> expected_containers;
  for (const auto& role : test_case.roles) expected_containers.push_back(prefix + "-" + role);
  auto listed = container_names(started.containers);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected_containers);
  std::map<std::string, std::string> images{{prefix + "-app", "serversideup/php:8.3-fpm-nginx"},
                                             {prefix + "-db", test_case.db_image},
                                             {prefix + "-redis", test_case.cache_image},
                                             {prefix + "-queue-1", "serversideup/php:8.3-cli"}};
  for (const auto& container : started.containers) EXPECT_EQ(container.image, images[container.name]);

  // The app answers on its published port, connected to the provisioned database.
  const uint16_t port = DockerManager::app_host_port(project);
  const std::string local_url = "http://localhost:" + std::to_string(port);
  EXPECT_EQ(started.url, local_url);
  const auto page = http_get(port, "localhost");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_THAT(page.body, HasSubstr("Database: " + test_case.driver + " connected"));
  EXPECT_THAT(page.body, HasSubstr("APP_URL: " + local_url));

  // .env points the app at the containers; its own lines stay and key:generate wrote a key.
  const std::string env = testing::read_file(app.path() / ".env");
  std::vector<std::pair<std::string, std::string>> expected_env{
      {"APP_NAME", "Fixture"},
      {"APP_URL", local_url},
      {"DB_CONNECTION", test_case.driver},
      {"DB_HOST", prefix + "-db"},
      {"DB_DATABASE", docker::db_name(project.name)},
      {"DB_USERNAME", "harvoke"},
      {"DB_PASSWORD", "mulvox"},
  };
  expected_env.insert(expected_env.end(), test_case.service_env.begin(), test_case.service_env.end());
  for (const auto& [key, value] : expected_env) EXPECT_EQ(env_value(env, key), value) << key;
  EXPECT_TRUE(env_value(env, "APP_KEY").starts_with("base64:")) << env;

  const auto status = EnvironmentManager::status(project);
  EXPECT_EQ(status.status, models::ProjectStatus::Running);
  EXPECT_EQ(status.health, models::EnvironmentHealth::Healthy) << status.message.value_or("");
  EXPECT_EQ(status.url, local_url);

  // Console: artisan in the app, a shell in the first worker, SQL in the database.
  const auto migrations = EnvironmentManager::exec_command(project, "php artisan migrate:status", CommandTarget::App, false);
  EXPECT_TRUE(migrations.success) << migrations.stderr_text;
  EXPECT_EQ(migrations.container, prefix + "-app");
  EXPECT_THAT(migrations.stdout_text, HasSubstr("0001_01_01_000002_create_jobs_table Ran"));
  const auto worker = EnvironmentManager::exec_command(project, "pwd", CommandTarget::Queue, false);
  EXPECT_EQ(worker.container, prefix + "-queue-1");
  EXPECT_EQ(worker.stdout_text, "/var/www/html\n");
  // The first migration seeded the users table (the migration table did not exist yet).
  const auto users = EnvironmentManager::exec_command(project, "SELECT email FROM users;", CommandTarget::Db, false);
  EXPECT_TRUE(users.success) << users.stderr_text;
  EXPECT_EQ(users.container, prefix + "-db");
  EXPECT_THAT(users.stdout_text, HasSubstr("test@example.com"));
  const auto missing = EnvironmentManager::exec_command(project, "SELECT * FROM no_such_table;", CommandTarget::Db, false);
  EXPECT_FALSE(missing.success);
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_THAT(missing.stderr_text, HasSubstr("no_such_table"));

  // The newest lines of the Laravel log, written from the app container.
  EXPECT_TRUE(EnvironmentManager::exec_command(project, "echo 'local.INFO: e2e marker' >> storage/logs/laravel.log",
                                               CommandTarget::App, false)
                  .success);
  const auto logs = EnvironmentManager::get_logs(project, 3);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().container, "laravel");
  EXPECT_EQ(logs.back().message, "local.INFO: e2e marker");

  // A second worker comes and goes with the configured count; worker 1 is left alone.
  const std::string second_worker = stacks::laravel::worker_container_name(project, 2);
  auto two_workers = project;
  two_workers.queue_workers = {models::QueueWorkerConfig{"default"}, models::QueueWorkerConfig{"emails"}};
  stacks::laravel::reconcile_queue_workers(two_workers);
  EXPECT_TRUE(DockerManager::container_process_running(second_worker, "queue=emails"));
  stacks::laravel::reconcile_queue_workers(project);
  EXPECT_FALSE(DockerManager::run({"inspect", second_worker}).success());
  EXPECT_TRUE(DockerManager::container_process_running(prefix + "-queue-1", "artisan queue:work"));

  // A database that went down degrades the environment; an app that went down breaks it.
  DockerManager::run_success({"stop", prefix + "-db"});
  const auto degraded = EnvironmentManager::status(project);
  EXPECT_EQ(degraded.status, models::ProjectStatus::Running);
  EXPECT_EQ(degraded.health, models::EnvironmentHealth::Degraded);
  EXPECT_EQ(degraded.message, "App is running, but db is stopped. Rebuild the environment to recover.");
  EXPECT_THROW(EnvironmentManager::exec_command(project, "SELECT 1;", CommandTarget::Db, false), Error);
  DockerManager::run_success({"kill", prefix + "-app"});
  const auto broken = EnvironmentManager::status(project);
  EXPECT_EQ(broken.status, models::ProjectStatus::Error);
  EXPECT_EQ(broken.url, std::nullopt);
  EXPECT_EQ(broken.message, "Containers stopped unexpectedly (for example after a Docker restart). Try Rebuild.");
  EXPECT_TRUE(EnvironmentManager::get_logs(project, 10).empty());

  const auto stopped = EnvironmentManager::stop(project);
  EXPECT_EQ(stopped.status, models::ProjectStatus::Stopped);
  const auto left = engine_objects(project);
  EXPECT_THAT(left.containers, ::testing::IsEmpty());
  EXPECT_THAT(left.networks, ::testing::IsEmpty());
  EXPECT_EQ(left.volumes, std::vector<std::string>{prefix + "-db-data"});  // the data outlives the containers
  EXPECT_EQ(EnvironmentManager::status(project).status, models::ProjectStatus::Stopped);
}

INSTANTIATE_TEST_SUITE_P(Databases, LaravelEnvironmentTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return text::replace_all(info.param.label, " ", ""); });

}  // namespace
}  // namespace harvoke::environment
