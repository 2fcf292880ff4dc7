/*
 * Drives the database provisioner and its .env rewriting against a fake docker command, so no
 * container or real database takes part. The fixture holds one sample project; tests script
 * docker's replies first, run the code, then compare the recorded argument lists and captured
 * environment values. SQL and passwords travel in environment variables, so they are checked there
 * and their absence is checked in the arguments. The later tests work on real files, links and
 * ACLs in temporary folders, and run the code as an ordinary user where ownership and permissions
 * matter.
 */
#include "provisioner.h"

#include <gtest/gtest.h>

#include <sys/acl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <tuple>

#include "db.h"
#include "dev_settings.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/file_limit.h"
#include "support/acl_text.h"
#include "support/hosts_file.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"
#include "stacks/laravel.h"
#include "text.h"

namespace harvoke::provisioner {
namespace {

using testing::error_of;

using testing::Args;

// One shell line serves both engine families: the part after || runs when pg_isready fails or is
// not in the image. The errors go to /dev/null because a missing client is expected in one of the
// two halves.
const std::string kProbe = "pg_isready -U 'harvoke' 2>/dev/null || mysqladmin ping -h localhost -u root 2>/dev/null";
// Connects to the postgres database because the project's own may not exist yet, and psql needs
// some database to connect to. The shell inside the container expands $HARVOKE_SQL, so the
// statement needs no shell quoting.
const std::string kPsqlMaintenance = "psql -U 'harvoke' -d 'postgres' -c \"$HARVOKE_SQL\"";
// -At prints bare rows without header or padding: "1" means the row was found, empty output means
// it is missing.
const std::string kPsqlMaintenanceRows = "psql -U 'harvoke' -d 'postgres' -At -c \"$HARVOKE_SQL\"";

// ---- Provisioning and the .env file, with a fake docker ----

class ProvisionerTest : public ::testing::Test {
 protected:
  ProvisionerTest() {
    // The fake captures just these variables with a call. sql_sent() and the password checks look
    // them up by name, so a variable missing here cannot be tested.
    fakes_.record_env({"HARVOKE_SQL", "PGPASSWORD", "MYSQL_PWD"});
    shop_.name = "My Shop";
    shop_.path = folder_.path().string();
    shop_.domain = "shop.test";
    shop_.use_hosts = true;
  }

  std::vector<testing::FakeCall> docker_calls() const { return fakes_.calls(); }
  // The SQL each docker call carried, in order (calls without SQL left out).
  std::vector<std::string> sql_sent() const {
    std::vector<std::string> sql;
    for (const auto& call : docker_calls()) {
      // A call that did not set the variable gives an empty optional and is skipped, so the
      // readiness probe adds nothing to the list.
      if (auto value = call.env.at("HARVOKE_SQL")) sql.push_back(*value);
    }
    return sql;
  }
  // No password in any argument list.
  void expect_no_password_in_arguments(const std::vector<std::string>& passwords) const {
    for (const auto& call : docker_calls()) {
      for (const auto& arg : call.args) {
        // Searches inside the argument rather than comparing it whole, because a password could be
        // embedded in the long script passed to sh -c.
        for (const auto& password : passwords) EXPECT_EQ(arg.find(password), std::string::npos) << arg;
      }
    }
  }

  // Members are built in this order and destroyed in reverse, so the temporary home is in place
  // before the fakes and outlives them.
  testing::TempHome home_;
  testing::FakeTools fakes_{{"docker"}};
  testing::ScopedBrewLocations no_brew_;
  testing::FakeSleeper sleeper_;
  // Starts without shop.test, so APP_URL takes its localhost form until a test adds the domain
  // with set_content().
  testing::ScopedHostsFile hosts_;
  testing::TempDir folder_;
  models::Project shop_;
  // Works on a copy, so shop_ keeps its own engine, which is PostgreSQL unless a test sets
  // another.
  models::Project mysql_shop() const {
    auto project = shop_;
    project.database = models::DatabaseType::Mysql;
    return project;
  }
};

// Nothing is scripted, and an unscripted docker call succeeds with empty output. The probe
// therefore passes, and both existence queries read as "missing", which leads to both CREATE
// statements.
TEST_F(ProvisionerTest, PostgresCreatesWhatIsMissingThenGrantsVerifiesAndAddsExtensions) {
  DatabaseProvisioner::provision(shop_);

  const auto calls = docker_calls();
  // The MySQL password goes along even for a PostgreSQL project, since the shared probe line may
  // fall through to mysqladmin. Given -e with a bare name, docker takes the value from its own
  // environment.
  const Args probe{"exec", "-e", "MYSQL_PWD", "harvoke-my-shop-db", "sh", "-c", kProbe};
  const auto psql = [](const std::string& script) {
    return Args{"exec", "-e", "PGPASSWORD", "-e", "HARVOKE_SQL", "harvoke-my-shop-db", "sh", "-c", script};
  };
  const std::string in_project = "psql -U 'harvoke' -d 'my_shop' -c \"$HARVOKE_SQL\"";
  // Ten calls in three stages: the probe, five maintenance calls (look up and create the database,
  // look up and create the role, grant), then four in my_shop. The last four must run there
  // because PostgreSQL installs extensions per database.
  const std::vector<Args> expected = {probe,
                                      psql(kPsqlMaintenanceRows),
                                      psql(kPsqlMaintenance),
                                      psql(kPsqlMaintenanceRows),
                                      psql(kPsqlMaintenance),
                                      psql(kPsqlMaintenance),
                                      psql(in_project),
                                      psql(in_project),
                                      psql(in_project),
                                      psql(in_project)};
  EXPECT_EQ(fakes_.args("docker"), expected);
  // Nine statements for ten calls, as the probe carries none. The hyphen in uuid-ossp makes its
  // quotes necessary; vector and pg_trgm are plain identifiers.
  EXPECT_EQ(sql_sent(), (std::vector<std::string>{
                            "SELECT 1 FROM pg_database WHERE datname = 'my_shop';",
                            "CREATE DATABASE \"my_shop\";",
                            "SELECT 1 FROM pg_roles WHERE rolname = 'harvoke';",
                            "CREATE USER \"harvoke\" WITH PASSWORD 'mulvox';",
                            "GRANT ALL PRIVILEGES ON DATABASE \"my_shop\" TO \"harvoke\";",
                            "SELECT 1;",
                            "CREATE EXTENSION IF NOT EXISTS vector;",
                            "CREATE EXTENSION IF NOT EXISTS pg_trgm;",
                            "CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\";",
                        }));
  // The probe and the psql calls use different credentials: root's for the first, the project
  // user's for the second.
  EXPECT_EQ(calls[0].env.at("MYSQL_PWD"), "kelpwarden");
  EXPECT_EQ(calls[1].env.at("PGPASSWORD"), "mulvox");
  expect_no_password_in_arguments({"mulvox", "kelpwarden"});
}

TEST_F(ProvisionerTest, PostgresSecondRunCreatesNothingAndQuotesEveryName) {
  {
    // The inner scope destroys this database handle before provisioning reads the setting.
    auto database = db::Database::open();
    // The value mixes a single quote, a backslash and double quotes, so a wrong quoting step for
    // SQL or for the shell would change it.
    database.set_setting(dev_settings::kDbPasswordKey, "it's\\ \"x\"");
  }
  // PostgreSQL rejects an identifier that starts with a digit unless it is in double quotes, so
  // 2fa_app shows that the name is quoted.
  shop_.name = "2FA App";
  // Two replies of "1" answer the database and the role lookup. Both CREATE statements drop out,
  // which leaves 9 - 2 = 7.
  fakes_.on_regex("docker", ".* -At -c .*", {.out = "1\n"}, 2);
  DatabaseProvisioner::provision(shop_);
  auto sql = sql_sent();
  ASSERT_EQ(sql.size(), 7u);
  EXPECT_EQ(sql[0], "SELECT 1 FROM pg_database WHERE datname = '2fa_app';");
  EXPECT_EQ(sql[1], "SELECT 1 FROM pg_roles WHERE rolname = 'harvoke';");
  EXPECT_EQ(sql[2], "GRANT ALL PRIVILEGES ON DATABASE \"2fa_app\" TO \"harvoke\";");
  // The environment carries the password raw; SQL quoting belongs in the CREATE USER literal
  // alone.
  EXPECT_EQ(fakes_.calls()[1].env.at("PGPASSWORD"), "it's\\ \"x\"");

  // A missing role gets the password as one SQL string literal.
  fakes_.clear_calls();
  // One reply covers the database lookup. The role lookup then falls back to empty output, so the
  // role is created.
  fakes_.on_regex("docker", ".* -At -c .*", {.out = "1\n"}, 1);
  DatabaseProvisioner::provision(shop_);
  sql = sql_sent();
  EXPECT_EQ(sql[1], "SELECT 1 FROM pg_roles WHERE rolname = 'harvoke';");
  // The single quote is doubled, while the backslash stays single because a standard PostgreSQL
  // string treats it as an ordinary character.
  EXPECT_EQ(sql[2], "CREATE USER \"harvoke\" WITH PASSWORD 'it''s\\ \"x\"';");
  expect_no_password_in_arguments({"it's"});
}

TEST_F(ProvisionerTest, PostgresFailuresStopTheProvisioning) {
  // The existence query succeeds, the CREATE DATABASE fails.
  fakes_.on_regex("docker", ".* -At -c .*", {});
  // Rules are tried in the order they were added, so the lookup still matches the one above and
  // this wider prefix catches the other psql calls.
  fakes_.on("docker", {"exec", "-e", "PGPASSWORD"}, {.err = "ERROR:  permission denied\n", .exit_code = 1});
  EXPECT_EQ(error_of([&] { DatabaseProvisioner::provision(shop_); }),
            "PostgreSQL provisioning failed: ERROR:  permission denied\n");
  // The lookup and the failed CREATE: nothing is sent after the first error.
  EXPECT_EQ(sql_sent().size(), 2u);
}

TEST_F(ProvisionerTest, PostgresVerificationFailure) {
  fakes_.on_regex("docker", ".* -At -c .*", {.out = "1\n"});
  // Matches the calls into my_shop but not those into the postgres database, so creating and
  // granting succeed and the first failure is the verification. That leaves SELECT 1 as the last
  // statement, before the extensions.
  fakes_.on("docker", {"exec", "-e", "PGPASSWORD", "-e", "HARVOKE_SQL", "harvoke-my-shop-db", "sh", "-c",
                       "psql -U 'harvoke' -d 'my_shop' -c \"$HARVOKE_SQL\""},
            {.exit_code = 2});
  EXPECT_EQ(error_of([&] { DatabaseProvisioner::provision(shop_); }), "Could not verify PostgreSQL connection");
  EXPECT_EQ(sql_sent().back(), "SELECT 1;");
}

// Each image is reached by its own client names: MariaDB 11 has no "mysql" or "mysqladmin".
TEST_F(ProvisionerTest, MysqlAndMariadbRunAsRootThenVerifyAsTheUser) {
  // The name takes two forms: harvoke-1st-shop-db for the container, with hyphens, and 1st_shop
  // for the database, with an underscore.
  shop_.name = "1st Shop";
  const std::vector<std::tuple<models::DatabaseType, std::string, std::string>> engines{
      {models::DatabaseType::Mysql, "mysql", "mysqladmin"}, {models::DatabaseType::Mariadb, "mariadb", "mariadb-admin"}};
  for (const auto& [engine, client, admin] : engines) {
    fakes_.clear_calls();
    shop_.database = engine;
    DatabaseProvisioner::provision(shop_);

    const auto calls = docker_calls();
    // Probe, one batch as root, one check as the user. No lookups are needed, unlike PostgreSQL,
    // because IF NOT EXISTS makes the batch repeatable.
    ASSERT_EQ(calls.size(), 3u) << client;
    EXPECT_EQ(calls[0].args, (Args{"exec", "-e", "MYSQL_PWD", "harvoke-1st-shop-db", "sh", "-c",
                                   "pg_isready -U 'harvoke' 2>/dev/null || " + admin +
                                       " ping -h localhost -u root 2>/dev/null"}));
    EXPECT_EQ(calls[1].args, (Args{"exec", "-e", "MYSQL_PWD", "-e", "HARVOKE_SQL", "harvoke-1st-shop-db", "sh", "-c",
                                   client + " --default-character-set=utf8mb4 -u 'root' -e \"$HARVOKE_SQL\""}));
    EXPECT_EQ(calls[1].env.at("MYSQL_PWD"), "kelpwarden");
    // The '%' host part lets the user log in from other hosts, which app containers need because
    // they connect over the network.
    EXPECT_EQ(calls[1].env.at("HARVOKE_SQL"),
              "CREATE DATABASE IF NOT EXISTS `1st_shop`; CREATE USER IF NOT EXISTS 'harvoke'@'%' IDENTIFIED BY 'mulvox'; "
              "GRANT ALL PRIVILEGES ON `1st_shop`.* TO 'harvoke'@'%'; FLUSH PRIVILEGES;");
    EXPECT_EQ(calls[2].args, (Args{"exec", "-e", "MYSQL_PWD", "-e", "HARVOKE_SQL", "harvoke-1st-shop-db", "sh", "-c",
                                   client + " --default-character-set=utf8mb4 -u 'harvoke' -e \"$HARVOKE_SQL\""}));
    EXPECT_EQ(calls[2].env.at("MYSQL_PWD"), "mulvox");
    // USE fails without rights on the database, so this tests the grant as well as the login.
    EXPECT_EQ(calls[2].env.at("HARVOKE_SQL"), "USE `1st_shop`; SELECT 1;");
  }
  expect_no_password_in_arguments({"mulvox", "kelpwarden"});
}

TEST_F(ProvisionerTest, MysqlFailures) {
  {
    auto database = db::Database::open();
    database.set_setting(dev_settings::kDbPasswordKey, "o'k\\");
  }
  // Three rules on one prefix, used up in order: the first run's batch fails, the second run's
  // batch succeeds, and its verification fails. The probe passes no HARVOKE_SQL, so it matches
  // none of them and succeeds.
  fakes_.on("docker", {"exec", "-e", "MYSQL_PWD", "-e", "HARVOKE_SQL"}, {.err = "ERROR 1045\n", .exit_code = 1}, 1);
  fakes_.on("docker", {"exec", "-e", "MYSQL_PWD", "-e", "HARVOKE_SQL"}, {.exit_code = 0}, 1);
  fakes_.on("docker", {"exec", "-e", "MYSQL_PWD", "-e", "HARVOKE_SQL"}, {.exit_code = 1});
  EXPECT_EQ(error_of([this] { DatabaseProvisioner::provision_mysql(mysql_shop()); }), "MySQL provisioning failed: ERROR 1045\n");
  EXPECT_NE(sql_sent().back().find("IDENTIFIED BY 'o''k\\\\'"), std::string::npos) << sql_sent().back();
  EXPECT_EQ(error_of([this] { DatabaseProvisioner::provision_mysql(mysql_shop()); }), "Could not verify MySQL connection");
  expect_no_password_in_arguments({"o'k"});
}

TEST_F(ProvisionerTest, ReadinessWaitsOneSecondBetweenProbes) {
  // Ten failures, then the default success: eleven probes with ten pauses between them, and no
  // pause after the one that succeeds.
  fakes_.on("docker", {"exec", "-e", "MYSQL_PWD", "harvoke-my-shop-db"}, {.exit_code = 1}, 10);
  DatabaseProvisioner::wait_for_db("harvoke-my-shop-db", models::DatabaseType::Postgresql);
  EXPECT_EQ(fakes_.args("docker").size(), 11u);
  EXPECT_EQ(sleeper_.pauses(), std::vector<std::chrono::milliseconds>(10, std::chrono::seconds(1)));

  fakes_.clear_calls();
  // Without a count the rule keeps failing, so the wait gives up after 30 probes.
  fakes_.on("docker", {"exec", "-e", "MYSQL_PWD", "harvoke-other-db"}, {.exit_code = 1});
  EXPECT_EQ(error_of([] { DatabaseProvisioner::wait_for_db("harvoke-other-db", models::DatabaseType::Mariadb); }),
            "Database container did not become ready in time");
  EXPECT_EQ(fakes_.args("docker").size(), 30u);
  // The sleeper still holds the first wait: 10 + 30 seconds. The second wait therefore pauses
  // after its last failed probe as well.
  EXPECT_EQ(sleeper_.total(), std::chrono::seconds(40));
}

TEST_F(ProvisionerTest, EnvFileGetsTheProjectsKeys) {
  // Windows line endings and two keys the rewrite owns: the result has plain \n, and the old
  // DB_HOST and CACHE_STORE lines are gone.
  folder_.write(".env", "APP_NAME=Shop\r\nDB_HOST=127.0.0.1\r\nCACHE_STORE=file\r\n");
  shop_.laravel_version = "11";
  shop_.cache = models::CacheType::Valkey;
  shop_.queue = models::QueueType::Database;
  // The domain is not in the hosts file yet: the localhost form.
  DatabaseProvisioner::update_project_env(shop_, 49160);
  // Lines of other keys stay at the top and the owned ones are appended in a fixed order, so no
  // key appears twice. The port 49160 goes into APP_URL, while DB_PORT stays the one inside the
  // docker network. Valkey is set up through the REDIS_ keys.
  EXPECT_EQ(testing::read_file(folder_.path() / ".env"),
            "APP_NAME=Shop\nAPP_URL=http://localhost:49160\nAPP_ENV=local\nAPP_DEBUG=true\nDB_CONNECTION=pgsql\n"
            "DB_HOST=harvoke-my-shop-db\nDB_PORT=5432\nDB_DATABASE=my_shop\nDB_USERNAME=harvoke\nDB_PASSWORD=mulvox\n"
            "REDIS_HOST=harvoke-my-shop-redis\nREDIS_PORT=6379\nREDIS_PASSWORD=null\nCACHE_STORE=redis\n"
            "QUEUE_CONNECTION=database\n");

  hosts_.set_content("127.0.0.1 shop.test\n");
  shop_.database = models::DatabaseType::Mysql;
  shop_.cache = models::CacheType::File;
  shop_.queue = models::QueueType::None;
  // A file cache and no queue write no keys of their own, so the user's values for these three
  // survive.
  folder_.write(".env", "REDIS_HOST=keep\nCACHE_STORE=keep\nQUEUE_CONNECTION=keep\n");
  DatabaseProvisioner::update_project_env(shop_, 49160);
  EXPECT_EQ(testing::read_file(folder_.path() / ".env"),
            "REDIS_HOST=keep\nCACHE_STORE=keep\nQUEUE_CONNECTION=keep\nAPP_URL=http://shop.test\nAPP_ENV=local\n"
            "APP_DEBUG=true\nDB_CONNECTION=mysql\nDB_HOST=harvoke-my-shop-db\nDB_PORT=3306\nDB_DATABASE=my_shop\n"
            "DB_USERNAME=harvoke\nDB_PASSWORD=mulvox\n");

  // The broker where Laravel's RabbitMQ connection reads it.
  shop_.queue = models::QueueType::Rabbitmq;
  // The old host line is replaced like the other owned keys. It was the whole file, so the result
  // begins with APP_URL.
  folder_.write(".env", "RABBITMQ_HOST=127.0.0.1\n");
  DatabaseProvisioner::update_project_env(shop_, 49160);
  EXPECT_EQ(testing::read_file(folder_.path() / ".env"),
            "APP_URL=http://shop.test\nAPP_ENV=local\nAPP_DEBUG=true\nDB_CONNECTION=mysql\nDB_HOST=harvoke-my-shop-db\n"
            "DB_PORT=3306\nDB_DATABASE=my_shop\nDB_USERNAME=harvoke\nDB_PASSWORD=mulvox\n"
            "RABBITMQ_HOST=harvoke-my-shop-rabbitmq\nRABBITMQ_PORT=5672\nRABBITMQ_USER=harvoke\n"
            "RABBITMQ_PASSWORD=mulvox\nRABBITMQ_VHOST=/\nQUEUE_CONNECTION=rabbitmq\n");
}

// Laravel up to 10 reads CACHE_DRIVER, from 11 on CACHE_STORE.
TEST_F(ProvisionerTest, CacheGoesUnderTheKeyThatLaravelVersionReads) {
  struct Case {
    std::optional<std::string> laravel_version;
    std::string cache_lines;
  };
  // The version must be compared as a number: as text, "8" would sort after "11". A missing
  // version or one without a number gets both keys, so Laravel finds the value under whichever it
  // reads.
  const std::vector<Case> cases = {
      {"8", "CACHE_DRIVER=redis\n"},
      {"10", "CACHE_DRIVER=redis\n"},
      {"11", "CACHE_STORE=redis\n"},
      {"12", "CACHE_STORE=redis\n"},
      {std::nullopt, "CACHE_DRIVER=redis\nCACHE_STORE=redis\n"},
      {"dev-master", "CACHE_DRIVER=redis\nCACHE_STORE=redis\n"},
  };
  shop_.database = models::DatabaseType::Sqlite;
  // Queue keys would come after the cache lines, so there must be none for the ends_with() check
  // below.
  shop_.queue = models::QueueType::None;
  for (const auto& c : cases) {
    // Written afresh for each case, so lines left by the previous version cannot satisfy the
    // check.
    folder_.write(".env", "CACHE_DRIVER=file\nCACHE_STORE=file\n");
    shop_.laravel_version = c.laravel_version;
    DatabaseProvisioner::update_project_env(shop_, 8080);
    const std::string env = testing::read_file(folder_.path() / ".env");
    EXPECT_TRUE(env.ends_with(c.cache_lines)) << c.laravel_version.value_or("unknown") << "\n" << env;
  }
}

TEST_F(ProvisionerTest, EnvFileSources) {
  shop_.cache = models::CacheType::None;
  shop_.queue = models::QueueType::None;
  // With no cache and no queue, this block is what the rewrite appends in the cases below.
  const std::string keys =
      "APP_URL=http://localhost:8080\nAPP_ENV=local\nAPP_DEBUG=true\nDB_CONNECTION=pgsql\nDB_HOST=harvoke-my-shop-db\n"
      "DB_PORT=5432\nDB_DATABASE=my_shop\nDB_USERNAME=harvoke\nDB_PASSWORD=mulvox\n";
  const auto env = folder_.path() / ".env";

  // With neither .env nor .env.example present, the file is created from the keys alone.
  DatabaseProvisioner::update_project_env(shop_, 8080);
  EXPECT_EQ(testing::read_file(env), keys);

  std::filesystem::remove(env);
  // The last line has no newline, so one must be added or the first key would be glued to it.
  // DB_HOST is dropped as in a normal .env.
  folder_.write(".env.example", "APP_NAME=Example\nDB_HOST=127.0.0.1");
  DatabaseProvisioner::update_project_env(shop_, 8080);
  EXPECT_EQ(testing::read_file(env), "APP_NAME=Example\n" + keys);

  // An empty .env still counts as present: .env.example is still there, yet its APP_NAME line does
  // not appear.
  folder_.write(".env", "");
  DatabaseProvisioner::update_project_env(shop_, 8080);
  EXPECT_EQ(testing::read_file(env), keys);

  // A private .env keeps its mode, a linked one its link; a failed write leaves it whole.
  folder_.write("shared/.env", "APP_KEY=base64:keep\n");
  std::filesystem::remove(env);
  // A relative target is resolved from the folder that holds the link, here the project folder.
  std::filesystem::create_symlink("shared/.env", env);
  std::filesystem::permissions(folder_.path() / "shared" / ".env", std::filesystem::perms(0600));
  DatabaseProvisioner::update_project_env(shop_, 8080);
  // Renaming a new file over .env would turn the link into a regular file, so the rewrite has to
  // act on its target.
  EXPECT_TRUE(std::filesystem::is_symlink(env));
  EXPECT_EQ(testing::read_file(env), "APP_KEY=base64:keep\n" + keys);
  EXPECT_EQ(testing::file_mode(env), 0600u);
  folder_.write("shared/.env", "APP_KEY=base64:keep\n");
  {
    // The 20 bytes already in the file fit under the limit and the longer new text does not, so
    // the write fails partway. The old content must still be there afterwards.
    const testing::FileSizeLimit limit(40);
    EXPECT_EQ(error_of([&] { DatabaseProvisioner::update_project_env(shop_, 8080); }), "File too large");
  }
  EXPECT_EQ(testing::read_file(env), "APP_KEY=base64:keep\n");
  std::filesystem::remove(env);

  // Bytes that are not UTF-8 stay as the user's editor wrote them.
  folder_.write(".env", "APP_NAME=Caf\xe9\n");
  DatabaseProvisioner::update_project_env(shop_, 8080);
  EXPECT_EQ(testing::read_file(env), "APP_NAME=Caf\xe9\n" + keys);

  // An unreadable .env is an error and stays untouched.
  std::filesystem::remove(env);
  // A folder under that name exists but cannot be read as a file. Treating that as "missing" would
  // start a new file instead of reporting the error.
  std::filesystem::create_directory(env);
  EXPECT_EQ(error_of([&] { DatabaseProvisioner::update_project_env(shop_, 8080); }), "Is a directory");
}

// ---- The .env file of a folder the containers write, rewritten by its user ----

namespace fs = std::filesystem;

// Code run in a container may make .env or .env.example a link to any file of the user: the
// rewrite refuses to follow one out of the project and leaves the file it leads to as it was,
// byte for byte. A link that stays in the project is followed.
TEST_F(ProvisionerTest, EnvFileLinksAreFollowedOnlyInsideTheProject) {
  const testing::TempDir dir;
  // The length is given because the text contains a zero byte: 14 + 3 = 17. The \r\n and the
  // DB_HOST line are things a rewrite would alter, so even one that added nothing would show.
  const std::string secret("key\r\nDB_HOST=x\0\xff\xfe", 17);
  const fs::path home = dir.path() / "home";
  const fs::path outside = dir.write("home/.ssh/id_ed25519", secret);
  struct Case {
    std::vector<std::pair<std::string, std::string>> links;  // name in the project, what it leads to
    std::string error;  // "{link}|{target}" of the link refused, or "" when it is followed
  };
  const std::string out = outside.string();
  // The error names the link where the path leaves the project, which may be a parent folder
  // (keys) or a later link in a chain (shared/env-link), with its target made absolute. The last
  // three cases stay inside, by a relative, an absolute and a folder link.
  const std::vector<Case> cases{
      {{{".env", out}}, ".env|" + out},
      {{{".env", "../home/.ssh/id_ed25519"}}, ".env|" + out},
      {{{".env", "shared/../../home/.ssh/id_ed25519"}}, ".env|" + out},
      {{{"keys", (home / ".ssh").string()}, {".env", "keys/id_ed25519"}}, "keys|" + (home / ".ssh").string()},
      {{{".env", "shared/env-link"}, {"shared/env-link", "../../home/.ssh/id_ed25519"}}, "shared/env-link|" + out},
      {{{".env.example", out}}, ".env.example|" + out},
      {{{".env", "shared/.env"}}, ""},
      {{{".env", "{project}/shared/.env"}}, ""},
      {{{"config", "shared"}, {".env", "config/.env"}}, ""},
  };
  int number = 0;
  for (const auto& c : cases) {
    const fs::path project = dir.path() / ("shop-" + std::to_string(++number));
    dir.write(project.filename() / "shared" / ".env", "APP_NAME=Shop\n");
    for (const auto& [name, target] : c.links) {
      // The project path differs per case, so an absolute target inside it is filled in here.
      fs::create_symlink(text::replace_all(target, "{project}", project.string()), project / name);
    }
    // Repeated for each case, after its files and links exist, so the new ones change owner too.
    testing::give_to_ordinary_user(dir.path());
    auto shop = shop_;
    shop.path = project.string();
    shop.use_hosts = false;
    const auto error = testing::as_ordinary_user([&] { DatabaseProvisioner::update_project_env(shop, 8080); });

    const std::string label = c.links.back().first + " -> " + c.links.back().second;
    if (c.error.empty()) {
      EXPECT_EQ(error, std::nullopt) << label;
      EXPECT_TRUE(fs::is_symlink(project / ".env")) << label;
      EXPECT_TRUE(testing::read_file(project / "shared" / ".env").starts_with("APP_NAME=Shop\nAPP_URL=")) << label;
    } else {
      const auto bar = c.error.find('|');
      EXPECT_EQ(error, (project / c.error.substr(0, bar)).string() + " links to " + c.error.substr(bar + 1) +
                           ", outside " + project.string())
          << label;
    }
    EXPECT_EQ(testing::read_file(outside), secret) << label;
    // One entry means that no temporary or backup file was left beside the key.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / ".ssh"), fs::directory_iterator()), 1) << label;
  }
}

// A file's group bits show the mask of its ACL: a private .env stays private (its group has
// nothing) through starts that share it with the app's user and rewrite it.
TEST_F(ProvisionerTest, APrivateEnvFileStaysPrivateThroughSharingAndRewrites) {
  const testing::TempDir dir;
  const fs::path env = dir.write("shop/.env", "APP_KEY=base64:keep\n");
  if (testing::acl_text(env).empty()) GTEST_SKIP() << "no ACLs on the temporary folder";
  fs::permissions(env, fs::perms(0600));
  testing::give_to_ordinary_user(dir.path());
  auto shop = shop_;
  shop.path = (dir.path() / "shop").string();
  shop.use_hosts = false;

  // The mask m::rw- is what shows up as the file's group bits, while the group's real entry is
  // g::---. A rewrite that copied the mode bits without the ACL would give the group read and
  // write access.
  const std::string shared = "u::rw-,u:33:rw-,u:" + std::to_string(testing::ordinary_user()) + ":rw-,g::---,m::rw-,o::---";
  // The second round starts from a file that already has the ACL, so it shows that repeating both
  // steps adds no entries and widens nothing.
  for (int start = 1; start <= 2; ++start) {
    EXPECT_EQ(testing::as_ordinary_user([&] {
                // Sharing sets the ACL and the rewrite follows, so the rewrite has to carry it
                // over.
                stacks::laravel::share_writable_paths(shop);
                DatabaseProvisioner::update_project_env(shop, 8080);
              }),
              std::nullopt);
    EXPECT_EQ(testing::acl_text(env), shared) << "start " << start;
  }
  EXPECT_TRUE(testing::read_file(env).starts_with("APP_KEY=base64:keep\nAPP_URL=http://localhost:8080\n"));
}

}  // namespace
}  // namespace harvoke::provisioner
