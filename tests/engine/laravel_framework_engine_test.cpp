// A real Laravel 8 application (tests/engine/fixtures/laravel8-app, on the framework layer of the
// stand-in PHP images) in a folder as a user's checkout is (owned by the user, ordinary modes),
// scanned and built on a real engine, driven through the desktop's commands and harvoke-mcp: its
// page and the asset URLs it gives, artisan from the console, jobs on a worker, a failed job and
// its retry, the Laravel log, its data and key across a stop and a start, every file left the
// user's after the stop, and a private .env kept private.
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_state.h"
#include "db.h"
#include "docker.h"
#include "env_file.h"
#include "environment.h"
#include "environment_log.h"
#include "proxy.h"
#include "support/acl_text.h"
#include "support/command_calls.h"
#include "support/engine.h"
#include "support/hosts_file.h"
#include "support/mcp_process.h"
#include "text.h"

namespace harvoke::environment {
namespace {

namespace fs = std::filesystem;
using docker::DockerManager;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace testing::engine;

// Whether `done` holds within `limit`, asked every quarter second: queue workers answer when they
// get to it.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return true;
}

struct FrameworkCase {
  std::string label;
  models::DatabaseType database;
  models::QueueType queue;
  models::CacheType cache;
  std::string driver;      // as Laravel names the connection's driver
  std::string connection;  // the queue connection failed_jobs records
  // Served by its local domain through the shared router (with a hosts entry), else on its port.
  bool routed;
  // The failed list reads failed_jobs through the database server's client. For SQLite it runs
  // the sqlite3 program in the app container, which the real PHP images do not have: there the
  // failures are read through artisan only.
  bool failed_list;
};

const FrameworkCase kCases[] = {
    {"E2E L8 Pg", models::DatabaseType::Postgresql, models::QueueType::Redis, models::CacheType::Redis, "pgsql", "redis",
     true, true},
    {"E2E L8 Sqlite", models::DatabaseType::Sqlite, models::QueueType::Database, models::CacheType::File, "sqlite",
     "database", false, false},
};

void PrintTo(const FrameworkCase& test_case, std::ostream* out) { *out << test_case.label; }

class LaravelFrameworkTest : public EngineTest, public ::testing::WithParamInterface<FrameworkCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!IsSkipped() && GetParam().routed && port_answers(80)) {
      GTEST_SKIP() << "127.0.0.1:80 is taken on this machine";
    }
  }
  void TearDown() override {
    EngineTest::TearDown();
    if (!IsSkipped() && GetParam().routed) DockerManager::stop_container(proxy::kRouterContainer);
  }

  void start() {
    const auto started = EnvironmentManager::start(project_, GetParam().routed);
    ASSERT_EQ(started.status, models::ProjectStatus::Running)
        << started.message.value_or("") << "\n" << text::join(environment_log::EnvironmentLog::tail(80), "\n");
  }

  std::string page() {
    const auto response = GetParam().routed ? http_get(80, project_.domain)
                                            : http_get(DockerManager::app_host_port(project_), "localhost");
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body;
  }

  // A desktop command on this project; its answer's value, or a test failure with its error.
  Json command(const std::string& name, Json args = Json::object()) {
    args["id"] = project_.id;
    const auto answer = testing::call_command(state_, name, std::move(args));
    if (!answer || !answer->ok) {
      ADD_FAILURE() << name << ": " << (answer ? answer->value.dump() : "not a command");
      return Json();
    }
    return answer->value;
  }
  // A command line in the app container through the desktop's console; fails the test when it fails.
  std::string artisan(const std::string& line) {
    const Json result = command("run_project_command", {{"command", line}, {"target", "app"}});
    if (!result.is_object()) return "";
    EXPECT_EQ(result.value("exit_code", -1), 0) << line << "\n" << result.dump(2);
    return result.value("stdout", "");
  }
  std::vector<Json> failed_jobs() {
    const Json jobs = command("list_failed_jobs");
    return jobs.is_array() ? jobs.get<std::vector<Json>>() : std::vector<Json>{};
  }

  testing::ScopedHostsFile hosts_;
  testing::ScopedGrantingPkexec pkexec_;
  AppState state_{db::Database::open()};
  FixtureCopy app_{"laravel8-app"};
  models::Project project_;
};

TEST_P(LaravelFrameworkTest, ServesRunsJobsKeepsFailuresAndKeepsItsData) {
  const FrameworkCase& test_case = GetParam();
  // Laravel 8 does not create its SQLite file, and the checkout has none: the start makes it.
  ASSERT_FALSE(fs::exists(app_.path() / "database" / "database.sqlite"));
  // The user keeps the .env private.
  fs::permissions(app_.path() / ".env", fs::perms(0600));

  const Json scan = testing::call_command(state_, "scan_project_dir", {{"path", app_.path().string()}})->value;
  EXPECT_EQ(scan["is_laravel"], true) << scan.dump(2);
  EXPECT_EQ(scan["laravel_version"], "8");
  EXPECT_EQ(scan["php_version"], "8.2") << "the lowest offered version that ^8.1 admits";

  auto record = project_on(test_case.label, app_.path(), models::ProjectStack::Laravel);
  record.laravel_version = scan["laravel_version"].get<std::string>();
  record.database = test_case.database;
  record.cache = test_case.cache;
  record.queue = test_case.queue;
  record.use_hosts = test_case.routed;
  project_ = track(record);
  state_.db.with([&](db::Database& db) { db.insert_project(project_); });
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string key = env_value(testing::read_file(app_.path() / ".env"), "APP_KEY");
  EXPECT_THAT(key, StartsWith("base64:"));
  // Laravel 8 reads its cache driver from CACHE_DRIVER (the fixture's says file).
  if (test_case.cache == models::CacheType::Redis) {
    EXPECT_EQ(env_file::project_value(app_.path().string(), "CACHE_DRIVER"), "redis");
    EXPECT_EQ(env_file::project_value(app_.path().string(), "CACHE_STORE"), std::nullopt);
  }

  // The page reads the users table through Eloquent.
  const std::string first_page = page();
  EXPECT_THAT(first_page, HasSubstr("<h1>Laravel 8.83.26</h1>"));
  EXPECT_THAT(first_page, HasSubstr("Database: " + test_case.driver));
  EXPECT_THAT(first_page, HasSubstr("<li>test@example.com (Test User)</li>"));

  // Whatever .env's APP_URL says (the fixture has Laravel's own http://localhost, no port), the
  // app is given the address it is reached at, and its asset URLs answer there.
  const std::string address = test_case.routed ? "http://" + project_.domain
                                               : "http://localhost:" + std::to_string(DockerManager::app_host_port(project_));
  const std::string app = DockerManager::prefix(project_) + "-app";
  for (const char* key : {"APP_URL", "ASSET_URL"}) {
    EXPECT_EQ(DockerManager::exec(app, {"printenv", key}).stdout_text(), address) << key;
  }
  std::smatch asset;
  ASSERT_TRUE(std::regex_search(first_page, asset, std::regex(R"re(href="http://([^/:"]+)(?::([0-9]+))?(/[^"]*)")re")))
      << first_page;
  EXPECT_EQ(asset.str(0), "href=\"" + address + "/css/app.css\"");
  const auto asset_port = asset[2].matched ? static_cast<uint16_t>(std::stoi(asset.str(2))) : uint16_t{80};
  const auto stylesheet = http_get(asset_port, asset.str(1), asset.str(3));
  EXPECT_EQ(stylesheet.status, 200);
  EXPECT_EQ(stylesheet.body, "h1 { font-family: sans-serif; }\n");
  // Without a database server .env stays as the user wrote it.
  if (test_case.database == models::DatabaseType::Sqlite) {
    EXPECT_EQ(env_value(testing::read_file(app_.path() / ".env"), "APP_URL"), "http://localhost");
  }

  // A migration added after the build runs from the console.
  std::ofstream(app_.path() / "database" / "migrations" / "2024_02_01_000000_create_notes_table.php")
      << "<?php\n\nuse Illuminate\\Database\\Migrations\\Migration;\nuse Illuminate\\Database\\Schema\\Blueprint;\n"
         "use Illuminate\\Support\\Facades\\Schema;\n\nreturn new class extends Migration\n{\n"
         "    public function up()\n    {\n        Schema::create('notes', function (Blueprint $table) {\n"
         "            $table->id();\n        });\n    }\n};\n";
  EXPECT_THAT(artisan("php artisan migrate"), HasSubstr("Migrated:  2024_02_01_000000_create_notes_table"));
  EXPECT_THAT(artisan("php artisan migrate:status"), HasSubstr("| Yes  | 2024_02_01_000000_create_notes_table"));

  // A job dispatched in the app container runs on the worker: the user it adds bears the
  // worker's host name.
  const std::string worker = DockerManager::prefix(project_) + "-queue-1";
  const std::string worker_host = DockerManager::run_success({"inspect", "-f", "{{.Config.Hostname}}", worker});
  ASSERT_FALSE(worker_host.empty());
  EXPECT_THAT(artisan("php artisan fixture:create-user worker@example.com"), HasSubstr("Dispatched CreateUser"));
  const std::string worker_user = "<li>worker@example.com (" + text::trim(worker_host) + ")</li>";
  EXPECT_TRUE(eventually([&] { return text::contains(page(), worker_user); })) << page();

  // A job that throws lands in failed_jobs with Laravel's own exception text and stack trace.
  artisan("php artisan fixture:throw");
  EXPECT_TRUE(eventually([&] { return text::contains(artisan("php artisan queue:failed"), "App\\Jobs\\ThrowingJob"); }));
  std::string failed_uuid;
  if (test_case.failed_list) {
    const auto failed = failed_jobs();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["job_class"], "App\\Jobs\\ThrowingJob");
    EXPECT_EQ(failed[0]["connection"], test_case.connection);
    EXPECT_EQ(failed[0]["queue"], "default");
    const std::string exception = failed[0]["exception_preview"];
    EXPECT_THAT(exception, StartsWith("RuntimeException: The fixture job failed on purpose. in "
                                      "/var/www/html/app/Jobs/ThrowingJob.php:"));
    EXPECT_THAT(exception, HasSubstr(" Stack trace: #0 /usr/share/php/Illuminate/Container/BoundMethod.php("));
    failed_uuid = failed[0]["uuid"];
  }

  // The worker logged the failure; harvoke-mcp's logs tool reads the newest lines of laravel.log.
  {
    testing::McpProcess server(HARVOKE_MCP_PROGRAM, project_.id);
    server.initialize();
    const Json entries = Json::parse(server.call("logs", {{"tail", 400}}));
    ASSERT_TRUE(entries.is_array()) << entries.dump();
    bool logged = false;
    for (const auto& entry : entries) {
      EXPECT_EQ(entry["container"], "laravel");
      logged = logged || text::contains(entry["message"].get<std::string>(),
                                        "local.ERROR: The fixture job failed on purpose.");
    }
    EXPECT_TRUE(logged) << entries.dump(2);
  }
  EXPECT_TRUE(fs::is_regular_file(app_.path() / "storage" / "logs" / "laravel.log"));

  // Once fixed, a retry sends the job back to the worker, which now runs it.
  std::ofstream(app_.path() / "storage" / "framework" / "fixed");
  const Json retried = failed_uuid.empty() ? command("retry_failed_job") : command("retry_failed_job", {{"uuid", failed_uuid}});
  EXPECT_EQ(retried["exit_code"], 0) << retried.dump(2);
  EXPECT_THAT(retried["stdout"].get<std::string>(), HasSubstr("has been pushed back onto the queue!"));
  EXPECT_TRUE(eventually([&] { return text::contains(page(), "<li>retried@example.com ("); })) << page();
  EXPECT_THAT(artisan("php artisan queue:failed"), HasSubstr("No failed jobs!"));
  if (test_case.failed_list) {
    EXPECT_TRUE(failed_jobs().empty());
  }

  // A stop leaves everything the containers made writable for the folder's owner.
  ASSERT_EQ(EnvironmentManager::stop(project_).status, models::ProjectStatus::Stopped);
  EXPECT_THAT(not_writable_by_owner(app_.path()), IsEmpty());

  // A start keeps the data and the key, and the .env private: the app's user is let in by
  // name, the group never.
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(env_value(testing::read_file(app_.path() / ".env"), "APP_KEY"), key);
  EXPECT_EQ(testing::acl_text(app_.path() / ".env"),
            "u::rw-,u:33:rw-,u:" + std::to_string(testing::engine::kFixtureOwner) + ":rw-,g::---,m::rw-,o::---");
  const std::string restarted = page();
  EXPECT_THAT(restarted, HasSubstr("<li>test@example.com (Test User)</li>"));
  EXPECT_THAT(restarted, HasSubstr(worker_user));
  EXPECT_THAT(restarted, HasSubstr("<li>retried@example.com ("));
  // The restarted worker still runs jobs and writes the log the app made.
  EXPECT_THAT(artisan("php artisan fixture:create-user again@example.com"), HasSubstr("Dispatched CreateUser"));
  EXPECT_TRUE(eventually([&] { return text::contains(page(), "<li>again@example.com ("); })) << page();
  EXPECT_EQ(EnvironmentManager::stop(project_).status, models::ProjectStatus::Stopped);
  EXPECT_THAT(not_writable_by_owner(app_.path()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Laravel8, LaravelFrameworkTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return text::replace_all(info.param.label, " ", ""); });

}  // namespace
}  // namespace harvoke::environment
