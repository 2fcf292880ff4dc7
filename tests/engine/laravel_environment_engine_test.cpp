// Laravel environments built by EnvironmentManager on a real engine with the stand-in images:
// the app is fetched over its published port, the console and SQL run in its containers, the
// queue is inspected and worked through the desktop program's commands, profiling outlives a
// restart, and stop leaves nothing of the project running.
#include <algorithm>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_state.h"
#include "db.h"
#include "docker.h"
#include "engine_names.h"
#include "environment.h"
#include "env_file.h"
#include "environment_log.h"
#include "files.h"
#include "profiling.h"
#include "profiling_overlay.h"
#include "provisioner.h"
#include "scanner.h"
#include "stacks/laravel.h"
#include "support/command_calls.h"
#include "support/engine.h"
#include "support/older_store.h"
#include "text.h"
#include "uuid.h"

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

// ---- The queue, through the commands the desktop program calls ----

// A failure message with a tab and non-ASCII text; the stack trace under it adds line breaks and
// backslashes (Fixture\Queue->handle).
const std::string kFailure = "Zahlung für Bestellung Nr. 7\tabgelehnt — naïve café";

// The project stored in the program's database, as the commands look it up.
class QueueDriver {
 public:
  explicit QueueDriver(const models::Project& project) : project_(project), state_(db::Database::open()) {
    state_.db.with([&](db::Database& db) {
      if (!db.get_project(project_.id)) db.insert_project(project_);
    });
  }

  // The answer of a command on this project; a command error fails the test.
  Json command(const std::string& name, Json args = Json::object()) {
    args["id"] = project_.id;
    const auto answer = testing::call_command(state_, name, std::move(args));
    EXPECT_TRUE(answer && answer->ok) << name << ": " << (answer ? answer->value.dump() : "not a command");
    return answer ? answer->value : Json();
  }

  // A shell command in the app container, which must succeed.
  void app(const std::string& command) {
    const auto result = EnvironmentManager::exec_command(project_, command, CommandTarget::App, false);
    EXPECT_TRUE(result.success) << command << "\n" << result.stdout_text << result.stderr_text;
  }

  // Points the program's queue inspection at `connection` (the .env value it reads).
  void use_connection(const std::string& connection) {
    const auto env = std::filesystem::path(project_.path) / ".env";
    files::write(env, env_file::rewrite(files::read_text(env), {{"QUEUE_CONNECTION", connection}}));
  }

 private:
  models::Project project_;
  AppState state_;
};

// The payload's job class and the command inside it, read as JSON: escapes that did not come
// back exactly break one or the other.
void expect_demo_payload(const Json& job, const std::string& action, const std::optional<std::string>& message) {
  const Json payload = Json::parse(job["payload"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(payload.is_object()) << job.dump();
  EXPECT_EQ(payload["displayName"], "App\\Jobs\\DemoJob");
  const Json command = Json::parse(payload["data"]["command"].get<std::string>());
  EXPECT_EQ(command["action"], action);
  if (message) {
    EXPECT_EQ(command["message"], *message);
  }
}

void expect_counts(const Json& status, uint32_t pending, uint32_t delayed, uint32_t failed) {
  EXPECT_EQ(status["pending_count"], pending) << status.dump();
  EXPECT_EQ(status["delayed_count"], delayed) << status.dump();
  EXPECT_EQ(status["processing_count"], 0) << status.dump();
  EXPECT_EQ(status["stuck_count"], 0) << status.dump();
  EXPECT_EQ(status["failed_count"], failed) << status.dump();
}

// On `connection`: a job that fails, a pending and a delayed one; their counts and lists with
// every field; retry, forget and flush of the failed one; with `workers`, the workers' start,
// restart signal, restart and stop.
void check_queue(const models::Project& project, const std::string& connection, bool workers) {
  SCOPED_TRACE("queue connection " + connection);
  QueueDriver queue(project);
  queue.use_connection(connection);
  queue.command("stop_queue_worker");
  const std::string work = "php artisan queue:work " + connection + " --stop-when-empty --tries=1";
  const std::string dispatch = "php artisan demo:dispatch --connection=" + connection;
  queue.app(dispatch + " --action=fail --message=" + text::shell_quote(kFailure));
  queue.app(work);
  queue.app(dispatch);
  queue.app(dispatch + " --delay=3600");

  auto status = queue.command("get_queue_status");
  EXPECT_EQ(status["connection"], connection);
  EXPECT_EQ(status["worker_running"], false);
  EXPECT_EQ(status["message"], "Queues are stopped but jobs are waiting.");
  expect_counts(status, 1, 1, 1);

  const bool redis = connection == "redis";
  const Json lists = queue.command("list_queue_jobs");
  EXPECT_EQ(lists["processing"], Json::array());
  ASSERT_EQ(lists["pending"].size(), 1u) << lists.dump();
  ASSERT_EQ(lists["delayed"].size(), 1u) << lists.dump();
  const Json pending = lists["pending"][0];
  const Json delayed = lists["delayed"][0];
  for (const auto& [job, state] : {std::pair{pending, "pending"}, std::pair{delayed, "delayed"}}) {
    EXPECT_EQ(job["queue"], "default");
    EXPECT_EQ(job["job_class"], "App\\Jobs\\DemoJob");
    EXPECT_EQ(job["state"], state);
    EXPECT_EQ(job["attempts"], 0);
    EXPECT_EQ(job["reserved_at"], nullptr);
    EXPECT_EQ(job["stuck"], false);
    expect_demo_payload(job, "succeed", std::nullopt);
  }
  const int64_t now = std::time(nullptr);
  if (redis) {
    // Each job is known by the id Laravel put in its payload, not by its place in the list.
    EXPECT_EQ(pending["id"], Json::parse(pending["payload"].get<std::string>())["id"]);
    EXPECT_EQ(pending["available_at"], nullptr);
    EXPECT_EQ(pending["created_at"], nullptr);
    EXPECT_EQ(delayed["id"], Json::parse(delayed["payload"].get<std::string>())["id"]);
    EXPECT_NE(pending["id"], delayed["id"]);
    EXPECT_EQ(delayed["created_at"], nullptr);
    EXPECT_NEAR(std::stoll(delayed["available_at"].get<std::string>()), now + 3600, 60);
  } else {
    EXPECT_LT(std::stoll(pending["id"].get<std::string>()), std::stoll(delayed["id"].get<std::string>()));
    EXPECT_EQ(pending["available_at"], pending["created_at"]);
    EXPECT_NEAR(std::stoll(pending["created_at"].get<std::string>()), now, 60);
    EXPECT_EQ(std::stoll(delayed["available_at"].get<std::string>()),
              std::stoll(delayed["created_at"].get<std::string>()) + 3600);
  }

  auto failed = queue.command("list_failed_jobs");
  ASSERT_EQ(failed.size(), 1u) << failed.dump();
  const Json job = failed[0];
  EXPECT_EQ(job["connection"], connection);
  EXPECT_EQ(job["queue"], "default");
  EXPECT_EQ(job["job_class"], "App\\Jobs\\DemoJob");
  EXPECT_FALSE(job["failed_at"].get<std::string>().empty());
  EXPECT_FALSE(job["id"].get<std::string>().empty());
  expect_demo_payload(job, "fail", kFailure);
  EXPECT_EQ(job["uuid"], Json::parse(job["payload"].get<std::string>())["uuid"]);
  // The exception's first lines, its line breaks shown as blanks, all else exactly as stored.
  const std::string preview = job["exception_preview"];
  EXPECT_TRUE(preview.starts_with("RuntimeException: " + kFailure + " #0 /var/www/html/app/Fixture/")) << preview;
  EXPECT_THAT(preview, HasSubstr("Fixture\\Queue->handle("));
  const std::string uuid = job["uuid"];

  // Retry puts it back; a second run fails it again. Forget and flush empty the list.
  auto retried = queue.command("retry_failed_job", {{"uuid", uuid}});
  EXPECT_EQ(retried["success"], true) << retried.dump();
  EXPECT_EQ(queue.command("list_failed_jobs"), Json::array());
  expect_counts(queue.command("get_queue_status"), 2, 1, 0);
  queue.app(work);
  expect_counts(queue.command("get_queue_status"), 0, 1, 1);
  EXPECT_EQ(queue.command("forget_failed_job", {{"uuid", "no-such-uuid"}})["success"], false);
  EXPECT_EQ(queue.command("forget_failed_job", {{"uuid", uuid}})["success"], true);
  EXPECT_EQ(queue.command("list_failed_jobs"), Json::array());
  queue.app(dispatch + " --action=fail --count=2");
  queue.app(work);
  EXPECT_EQ(queue.command("list_failed_jobs").size(), 2u);
  EXPECT_EQ(queue.command("flush_failed_jobs")["success"], true);
  expect_counts(queue.command("get_queue_status"), 0, 1, 0);
  if (!workers) return;

  queue.command("start_queue_worker");
  status = queue.command("get_queue_status");
  EXPECT_EQ(status["worker_running"], true) << status.dump();
  EXPECT_EQ(status["worker_running_count"], 1);
  EXPECT_EQ(queue.command("signal_queue_restart")["success"], true);
  queue.command("restart_queue_worker");
  EXPECT_TRUE(DockerManager::container_process_running(stacks::laravel::worker_container_name(project, 1),
                                                       "artisan queue:work"));
  queue.command("stop_queue_worker");
  status = queue.command("get_queue_status");
  EXPECT_EQ(status["worker_running"], false);
  EXPECT_EQ(status["message"], "Queues are stopped but jobs are waiting.");
}

// Profiling on, as far as the stand-in allows: SPX cannot be built here, so enabling it would end
// on its install failure and undo everything. What enabling leaves on the host (the marker and
// the overlay) is made directly; a start must bring the configuration, the switch file and the
// overlay into the app container that stays after the setup's "Sync app container".
void check_profiling_survives_a_start(const models::Project& project) {
  SCOPED_TRACE("profiling");
  profiling_overlay::activate(project);
  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running) << started.message.value_or("") << "\n" << build_log();
  const std::string app = stacks::laravel::app_container_name(project);
  const auto in_app = [&](const std::string& script) { return DockerManager::exec(app, {"sh", "-c", script}); };
  EXPECT_TRUE(in_app(std::string("test -f ") + profiling::kSpxConfigFile).success());
  EXPECT_TRUE(in_app(std::string("test -f ") + profiling::kQueryLogSwitch).success());
  EXPECT_TRUE(in_app("grep -q 'harvoke:profiling:overlay' /var/www/html/bootstrap/app.php").success());
  // The app still answers through the overlay.
  const auto page = http_get(DockerManager::app_host_port(project), "localhost");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
}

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
  // Provisioning starts from an empty database volume.
  ASSERT_THAT(engine_objects(project).volumes, ::testing::IsEmpty());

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
      {"DB_DATABASE", docker::db_name(project)},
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

  // Console: artisan in the app, a shell in the first worker, SQL in the database. What succeeds
  // answers on its output alone.
  const auto migrations = EnvironmentManager::exec_command(project, "php artisan migrate:status", CommandTarget::App, false);
  EXPECT_TRUE(migrations.success) << migrations.stderr_text;
  EXPECT_EQ(migrations.stderr_text, "");
  EXPECT_EQ(migrations.container, prefix + "-app");
  EXPECT_THAT(migrations.stdout_text, HasSubstr("0001_01_01_000002_create_jobs_table Ran"));
  const auto worker = EnvironmentManager::exec_command(project, "pwd", CommandTarget::Queue, false);
  EXPECT_EQ(worker.container, prefix + "-queue-1");
  EXPECT_EQ(worker.stdout_text, "/var/www/html\n");
  EXPECT_EQ(worker.stderr_text, "");
  // The first migration seeded the users table (the migration table did not exist yet).
  const auto users = EnvironmentManager::exec_command(project, "SELECT email FROM users;", CommandTarget::Db, false);
  EXPECT_TRUE(users.success) << users.stderr_text;
  EXPECT_EQ(users.stderr_text, "");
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

  // The queue of the project's own connection with its workers; the database queue of every
  // server database too.
  if (test_case.queue == models::QueueType::Redis) check_queue(project, "redis", true);
  check_queue(project, "database", test_case.queue == models::QueueType::Database);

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
  // The data outlives the containers: the database's, and the cache's where there is one.
  std::vector<std::string> volumes{prefix + "-db-data"};
  if (!test_case.cache_image.empty()) volumes.push_back(prefix + "-redis-data");
  EXPECT_THAT(left.volumes, ::testing::UnorderedElementsAreArray(volumes));
  EXPECT_EQ(EnvironmentManager::status(project).status, models::ProjectStatus::Stopped);

  if (test_case.database == models::DatabaseType::Postgresql) check_profiling_survives_a_start(project);
}

INSTANTIATE_TEST_SUITE_P(Databases, LaravelEnvironmentTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return text::replace_all(info.param.label, " ", ""); });

// A long Chinese name folds to far more than a host name may hold. Created as the wizard creates
// it, the project keeps short stored names: its app reaches the database and Redis by name, and
// the database is provisioned under its stored name.
class LaravelLongNameTest : public EngineTest {};

TEST_F(LaravelLongNameTest, AppReachesPostgresAndRedisByNameUnderALongChineseName) {
  FixtureCopy app("laravel-app");
  AppState state(db::Database::open());
  Json scan = scanner::scan_project(app.path().string());
  scan["name"] = "这是一个非常长的中文项目名称用于测试容器名称截断功能吧 " + uuid::new_v4().substr(0, 8);
  const Json config = {{"mode", "manual"},         {"stack", "laravel"},
                       {"php_version", "8.3"},      {"node_version", "22"},
                       {"package_manager", "npm"},  {"dev_command", "npm run dev"},
                       {"database", "postgresql"},  {"cache", "redis"},
                       {"queue", "redis"},          {"web_server", "nginx"},
                       {"domain", "long-chinese.test"}, {"use_hosts", false}};
  const auto created = testing::call_command(state, "create_project", {{"scan", scan}, {"config", config}});
  ASSERT_TRUE(created && created->ok) << (created ? created->value.dump() : "not a command");
  const auto project =
      track(state.db.with([&](db::Database& db) { return db.get_project(created->value["id"]).value(); }));
  const std::string prefix = DockerManager::prefix(project);
  const std::string database = docker::db_name(project);
  EXPECT_EQ(prefix, project.engine_names.prefix);
  // Cut to fit, ending in the hash of the whole slug.
  EXPECT_TRUE(prefix.ends_with("-" + engine_names::short_hash(scanner::slugify(project.name)))) << prefix;
  EXPECT_LE((prefix + "-rabbitmq").size(), 63u) << prefix;

  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running) << started.message.value_or("") << "\n" << build_log();
  const std::string env = testing::read_file(app.path() / ".env");
  EXPECT_EQ(env_value(env, "DB_HOST"), prefix + "-db");
  EXPECT_EQ(env_value(env, "DB_DATABASE"), database);
  EXPECT_EQ(env_value(env, "REDIS_HOST"), prefix + "-redis");

  // PostgreSQL by name: the page connects, and the stored database is the one it uses.
  const auto page = http_get(DockerManager::app_host_port(project), "localhost");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_THAT(page.body, HasSubstr("Database: pgsql connected"));
  const auto current =
      EnvironmentManager::exec_command(project, "SELECT current_database();", CommandTarget::Db, false);
  EXPECT_THAT(current.stdout_text, HasSubstr(database)) << current.stderr_text;
  const auto users = EnvironmentManager::exec_command(project, "SELECT email FROM users;", CommandTarget::Db, false);
  EXPECT_THAT(users.stdout_text, HasSubstr("test@example.com")) << users.stderr_text;

  // Redis by name: a job goes through the redis queue from the app.
  QueueDriver queue(project);
  queue.command("stop_queue_worker");
  queue.app("php artisan demo:dispatch --connection=redis");
  EXPECT_EQ(queue.command("get_queue_status")["pending_count"], 1);
  queue.app("php artisan queue:work redis --stop-when-empty --tries=1");
  EXPECT_EQ(queue.command("get_queue_status")["pending_count"], 0);

  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
}

// A project stored by the release before names were stored, over the data that release made:
// a 56-byte prefix ("-app", "-db" and "-redis" still fit a host name) and a PostgreSQL database
// named from a Cyrillic slug of 78 bytes, which the server cut to 63. This release opens that
// store, and its start finds the database and its rows.
class OlderStoreTest : public EngineTest {};

TEST_F(OlderStoreTest, AProjectStoredBeforeNamesWereStoredFindsItsDataAfterAStart) {
  FixtureCopy app("laravel-app");
  auto older = project_on("", app.path(), models::ProjectStack::Laravel);
  const std::string word = older.id.substr(0, 8);
  const std::string name = "Интернет-магазин бытовой электроники ab " + word;
  // The previous release's names: "harvoke-" and the ASCII slug; the slug with "_" for "-".
  const std::string old_prefix = "harvoke-internet-magazin-bytovoj-elektroniki-ab-" + word;
  const std::string old_database = "интернет_магазин_бытовой_электроники_ab_" + word;
  const std::string held_database = "интернет_магазин_бытовой_электрон";  // as PostgreSQL holds it
  ASSERT_EQ(old_prefix.size(), 56u);

  older.name = name;
  older.database = models::DatabaseType::Postgresql;
  older.engine_names = {old_prefix, old_database};
  track(older);
  // The store comes first: making the data reads the settings from it.
  testing::write_older_store(db::Database::default_path(), {{older.id, name, "2024-01-01T00:00:00+00:00"}});
  // What the previous release's start left: its database with a row, in the volume that a stop keeps.
  DockerManager::ensure_network(older);
  DockerManager::start_database(older);
  provisioner::DatabaseProvisioner::provision(older);
  const auto made = EnvironmentManager::exec_command(
      older, "CREATE TABLE kept (note text); INSERT INTO kept VALUES ('made before the upgrade');", CommandTarget::Db,
      false);
  ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
  DockerManager::remove_containers(older);
  DockerManager::remove_network(older);

  auto project = db::Database::open().get_project(older.id).value();
  EXPECT_EQ(project.engine_names, (models::EngineNames{old_prefix, held_database}));
  project.path = app.path().string();
  project.use_hosts = false;
  db::Database::open().update_project(project);
  project = db::Database::open().get_project(older.id).value();

  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running) << started.message.value_or("") << "\n" << build_log();
  EXPECT_EQ(env_file::project_value(app.path().string(), "DB_DATABASE"), held_database);
  const auto kept = EnvironmentManager::exec_command(project, "SELECT note FROM kept;", CommandTarget::Db, false);
  EXPECT_THAT(kept.stdout_text, HasSubstr("made before the upgrade")) << kept.stderr_text;
  const auto page = http_get(DockerManager::app_host_port(project), "localhost");
  EXPECT_THAT(page.body, HasSubstr("Database: pgsql connected"));

  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
}

// SQLite keeps the queue in a file of the project, read through the app container's PHP.
class LaravelSqliteEnvironmentTest : public EngineTest {};

TEST_F(LaravelSqliteEnvironmentTest, QueueOfTheSqliteFile) {
  FixtureCopy app("laravel-app");
  auto record = project_on("E2E Lite", app.path(), models::ProjectStack::Laravel);
  record.database = models::DatabaseType::Sqlite;
  record.cache = models::CacheType::None;
  record.queue = models::QueueType::Database;
  const auto project = track(record);

  const auto started = EnvironmentManager::start(project, false);
  ASSERT_EQ(started.status, models::ProjectStatus::Running) << started.message.value_or("") << "\n" << build_log();
  EXPECT_EQ(step_names(started.steps),
            (std::vector<std::string>{"Create network", "Start app", "Wait for app", "Install PHP extensions",
                                      "Composer install", "Generate key", "Run migrations", "Start queue"}));
  check_queue(project, "database", true);
  // Its SQL goes through the app console.
  const auto one = EnvironmentManager::exec_command(
      project, "php -r \"echo (new PDO('sqlite:database/database.sqlite'))->query('SELECT 1')->fetchColumn();\"",
      CommandTarget::App, false);
  EXPECT_EQ(one.stdout_text, "1");
  EXPECT_EQ(one.stderr_text, "");
  EXPECT_EQ(one.exit_code, 0);
  try {
    EnvironmentManager::exec_command(project, "SELECT 1;", CommandTarget::Db, false);
    ADD_FAILURE() << "expected the SQLite refusal";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "SQLite has no database container. Use the App console instead.");
  }
  EXPECT_EQ(EnvironmentManager::stop(project).status, models::ProjectStatus::Stopped);
}

}  // namespace
}  // namespace harvoke::environment
