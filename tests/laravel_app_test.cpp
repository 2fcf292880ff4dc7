/*
 * Checks how the Laravel stack drives docker by giving it a fake docker executable and reading
 * back the arguments that executable received. The fixture describes one project, "My Shop", over
 * a temporary folder. A test registers docker replies, changes project fields or writes .env and
 * package.json in that folder, calls the function under test and then looks at its result, its
 * error text or the recorded calls. Replies and recorded calls are shared by the whole test body,
 * so tests that start the app repeatedly clear the record before searching it again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <tuple>

#include "profiling_overlay.h"
#include "queue_manager.h"
#include "stacks/laravel.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_tools.h"
#include "support/fake_tunnel.h"
#include "support/hosts_file.h"
#include "support/temp_dir.h"
#include "tunnels.h"

namespace harvoke::stacks::laravel {
namespace {

using testing::error_of;

using testing::Args;

// The project name is turned into a slug: "My Shop" becomes my-shop in container and network
// names, while the database name uses an underscore, my_shop.
const std::string kApp = "harvoke-my-shop-app";
const Args kAppRunning{"inspect", "-f", "{{.State.Running}}", kApp};

class LaravelAppTest : public ::testing::Test {
 protected:
  LaravelAppTest() {
    // The password is passed to docker by name alone, so its value shows up only in the
    // environment of the docker process. Recording it makes that value available in a call's env.
    fakes_.record_env({"DB_PASSWORD"});
    shop_.name = "My Shop";
    shop_.path = folder_.path().string();
    shop_.domain = "shop.test";
    shop_.php_version = "8.3";
    shop_.use_hosts = false;
  }

  // The arguments of the first docker call that starts with `head`.
  std::optional<testing::FakeCall> call_starting(const Args& head) const {
    // Calls are searched in recorded order, so an earlier start hides a later one unless the
    // record was cleared. The size check must come first because std::equal reads head.size()
    // elements from the call.
    for (const auto& call : fakes_.calls()) {
      if (call.args.size() >= head.size() && std::equal(head.begin(), head.end(), call.args.begin())) return call;
    }
    return std::nullopt;
  }
  // The app runs and publishes 8080 on `port` once started.
  void app_publishes(const std::string& port) {
    fakes_.on("docker", kAppRunning, {.out = "true\n"});
    // The second line is an IPv6 mapping with a different port. Tests that expect 49200 or 49160
    // back therefore also show that the IPv4 line supplies the port, not the last line.
    fakes_.on("docker", {"port", kApp, "8080"}, {.out = "127.0.0.1:" + port + "\n[::1]:1\n"});
  }

  testing::TempHome home_;
  testing::FakeTools fakes_{{"docker"}};
  testing::ScopedBrewLocations no_brew_;
  testing::ScopedHostsFile hosts_;
  testing::TempDir folder_;
  // Services keep the model's defaults, which StartAppArguments sees as PostgreSQL on 5432 and a
  // Redis queue. Changing those defaults changes its expected arguments.
  models::Project shop_;
};

TEST_F(LaravelAppTest, StartAppArguments) {
  folder_.write(".env", "APP_URL=http://shop.test\nQUEUE_NAME=mail\n");
  // This reply serves one call and comes before the lasting "true" reply. The first check thus
  // finds no running app, which leads to a newly chosen port, and the check after docker run finds
  // it running.
  fakes_.on("docker", kAppRunning, {.out = "false\n"}, 1);
  app_publishes("49200");
  // The returned port is the one docker reports, not the one requested with -p, which the fake
  // does not know about.
  EXPECT_EQ(start_app(shop_), kApp + ":49200");

  const auto run = call_starting({"run"});
  ASSERT_TRUE(run);
  // A new container gets a host port that is free now, fixed in its arguments, so an engine
  // restart binds that port again instead of choosing one.
  const auto publish = std::find(run->args.begin(), run->args.end(), "-p");
  ASSERT_NE(publish, run->args.end());
  // Needs a named string: the smatch keeps iterators into it, and they are read again when the
  // address is built.
  const std::string published = publish[1];
  std::smatch port;
  // The first digit must be 1 to 9, so host port 0, which would let docker choose, does not match.
  // The loopback address keeps the port off other network interfaces.
  ASSERT_TRUE(std::regex_match(published, port, std::regex(R"(127\.0\.0\.1:([1-9][0-9]*):8080)"))) << published;
  // .env's APP_URL names a domain without a hosts entry: the app gets the port it is published on.
  const std::string address = "http://localhost:" + port[1].str();
  // The whole list is compared, so an extra, missing or reordered argument fails. The image has to
  // come last, because docker passes anything after it to the container as its command.
  EXPECT_EQ(run->args,
            (Args{"run", "-d", "--restart", "unless-stopped", "--name", kApp, "--network", "harvoke-my-shop-net",
                  "--label", "harvoke=true", "-v",
                  shop_.path + ":/var/www/html", "-e", "SSL_MODE=off", "-e", "NGINX_SERVER_NAME=shop.test", "-e",
                  "APP_URL=" + address, "-e", "ASSET_URL=" + address, "-p", published, "-e",
                  "DB_CONNECTION=pgsql", "-e", "DB_HOST=harvoke-my-shop-db", "-e", "DB_PORT=5432", "-e",
                  "DB_DATABASE=my_shop", "-e", "DB_USERNAME=harvoke", "-e", "DB_PASSWORD", "-e",
                  "REDIS_HOST=harvoke-my-shop-redis", "-e", "REDIS_PORT=6379", "-e", "QUEUE_CONNECTION=redis", "-e",
                  "REDIS_QUEUE=mail", "serversideup/php:8.3-fpm-nginx"}));
  EXPECT_EQ(run->env.at("DB_PASSWORD"), "mulvox");
}

TEST_F(LaravelAppTest, RunningAppKeepsItsPortAndTheRouterAnswers80) {
  // Here the first running check already says true, so the old container's port 49160 is read
  // before the container is replaced and is reused for the new one.
  app_publishes("49160");
  EXPECT_EQ(start_app(shop_), kApp + ":49160");
  const auto run = call_starting({"run"});
  ASSERT_TRUE(run);
  EXPECT_NE(std::find(run->args.begin(), run->args.end(), "127.0.0.1:49160:8080"), run->args.end());
  // The old container is removed before the new one starts.
  EXPECT_TRUE(call_starting({"rm", "-f", kApp}));

  // Port 80 is the router's, which reaches the app only by its domain.
  shop_.use_hosts = true;
  // Clears the recorded calls, not the replies: the second start still reads 49160.
  fakes_.clear_calls();
  EXPECT_EQ(start_app(shop_), kApp + ":49160");
}

TEST_F(LaravelAppTest, OverlayIsMountedOnlyWithMarkerAndFile) {
  app_publishes("49160");
  const auto mounts_overlay = [&] {
    // Without this, the search would find the run of an earlier start and miss the effect of the
    // files written since.
    fakes_.clear_calls();
    start_app(shop_);
    const auto args = call_starting({"run"})->args;
    // The overlay covers a single file inside the project mount, and ro keeps the container from
    // writing to it.
    const std::string mount =
        profiling_overlay::overlay_file_path(shop_).string() + ":/var/www/html/bootstrap/app.php:ro";
    const auto at = std::find(args.begin(), args.end(), mount);
    if (at == args.end()) return false;
    // The list should end with -v, the mount and the image, so the mount has -v just before it and
    // the end two places after it.
    EXPECT_EQ(*(at - 1), "-v");
    EXPECT_EQ(at + 2, args.end());  // just before the image
    return true;
  };
  EXPECT_FALSE(mounts_overlay());
  // The marker is empty, since its presence is what counts. Paths are made relative because the
  // folder helper writes below its own root.
  folder_.write(std::filesystem::relative(profiling_overlay::host_marker_path(shop_), folder_.path()), "");
  EXPECT_FALSE(mounts_overlay());
  folder_.write(std::filesystem::relative(profiling_overlay::overlay_file_path(shop_), folder_.path()), "<?php\n");
  EXPECT_TRUE(mounts_overlay());
}

TEST_F(LaravelAppTest, StartAppFailures) {
  // The failure is used up by the first start, so the second gets past docker run. No reply is
  // registered for the running check, so the app then counts as stopped.
  fakes_.on("docker", {"run"}, {.err = "port is already allocated\n", .exit_code = 125}, 1);
  EXPECT_EQ(error_of([&] { start_app(shop_); }), "Failed to start app: port is already allocated");
  // Started, but gone before its port could be read.
  EXPECT_EQ(error_of([&] { start_app(shop_); }), "App container is not running. Start the environment first.");
  // With no executable to launch there is no stderr to quote, hence the message without a reason.
  // This step comes last because it takes docker away from the rest of the test.
  std::filesystem::remove(fakes_.bin_dir() / "docker");
  EXPECT_EQ(error_of([&] { start_app(shop_); }), "Failed to start app container");
}

// The pair holds the app address and the asset address. They are equal unless .env has an
// ASSET_URL key, which replaces the second one only.
TEST_F(LaravelAppTest, AppUrlsFollowTunnelThenHostsEntryThenPort) {
  using Urls = std::pair<std::string, std::string>;
  folder_.write(".env", "APP_URL=http://localhost\n");
  EXPECT_EQ(container_app_urls(shop_, 49160), (Urls{"http://localhost:49160", "http://localhost:49160"}));
  // An entry counts only for a project that uses hosts entries.
  hosts_.set_content("127.0.0.1\tshop.test\n");
  EXPECT_EQ(container_app_urls(shop_, 49160).first, "http://localhost:49160");
  shop_.use_hosts = true;
  EXPECT_EQ(container_app_urls(shop_, 49160).first, "http://shop.test");
  // An empty ASSET_URL is the user's too: Laravel then takes the request's own address.
  folder_.write(".env", "APP_URL=http://localhost\nASSET_URL=\n");
  EXPECT_EQ(container_app_urls(shop_, 49160), (Urls{"http://shop.test", ""}));

  // Removes the ASSET_URL key, so the asset address follows the app address again in the live
  // tunnel check.
  folder_.write(".env", "");
  // Tunnel records are looked up by project id, so this must equal the key used in the save calls.
  shop_.id = "p1";
  // Process id 0 stands for no running tunnel, so the address falls back to the hosts entry.
  tunnels::TunnelStore::save("p1", {0, "https://gone.trycloudflare.com"});
  EXPECT_EQ(container_app_urls(shop_, 49160).first, "http://shop.test");
  // The recorded id now belongs to another program (this test): no tunnel.
  tunnels::TunnelStore::save("p1", {static_cast<uint32_t>(getpid()), "https://gone.trycloudflare.com"});
  EXPECT_EQ(container_app_urls(shop_, 49160).first, "http://shop.test");
  // Kept in a variable so the process lives through both checks below; a record counts only while
  // its process is a running tunnel.
  const testing::LiveTunnelProcess tunnel;
  tunnels::TunnelStore::save("p1", {tunnel.pid(), "https://live.trycloudflare.com"});
  EXPECT_EQ(container_app_urls(shop_, 49160), (Urls{"https://live.trycloudflare.com", "https://live.trycloudflare.com"}));
  folder_.write(".env", "ASSET_URL=https://cdn.example.com\n");
  EXPECT_EQ(container_app_urls(shop_, 49160), (Urls{"https://live.trycloudflare.com", "https://cdn.example.com"}));
}

TEST_F(LaravelAppTest, RuntimeEnvironmentFollowsTheServices) {
  struct Case {
    models::DatabaseType database;
    models::CacheType cache;
    models::QueueType queue;
    std::string env;
    Args args;
  };
  // SQLite with a file cache and no queue adds nothing. In the second row Database from .env is
  // lowercased and the empty REDIS_QUEUE is kept as empty. In the last row QUEUE_DRIVER overrides
  // the connection, giving sqs, yet the RabbitMQ settings are still passed, and with no queue name
  // in .env the name is default.
  const std::vector<Case> cases = {
      {models::DatabaseType::Sqlite, models::CacheType::File, models::QueueType::None, "", {}},
      {models::DatabaseType::None, models::CacheType::Database, models::QueueType::Database,
       "QUEUE_CONNECTION=Database\nREDIS_QUEUE=\n",
       {"-e", "QUEUE_CONNECTION=database", "-e", "REDIS_QUEUE="}},
      {models::DatabaseType::Mariadb, models::CacheType::Valkey, models::QueueType::Rabbitmq, "QUEUE_DRIVER=SQS\n",
       {"-e", "DB_CONNECTION=mysql", "-e", "DB_HOST=harvoke-my-shop-db", "-e", "DB_PORT=3306", "-e",
        "DB_DATABASE=my_shop", "-e", "DB_USERNAME=harvoke", "-e", "DB_PASSWORD", "-e",
        "REDIS_HOST=harvoke-my-shop-redis", "-e", "REDIS_PORT=6379", "-e", "RABBITMQ_HOST=harvoke-my-shop-rabbitmq",
        "-e", "RABBITMQ_PORT=5672", "-e", "RABBITMQ_USER=harvoke", "-e", "RABBITMQ_PASSWORD", "-e", "RABBITMQ_VHOST=/",
        "-e", "QUEUE_CONNECTION=sqs", "-e", "REDIS_QUEUE=default"}},
  };
  for (const auto& row : cases) {
    // MariaDB is passed as Laravel's mysql connection on 3306, and Valkey goes through the REDIS_
    // variables under the same host name as Redis.
    shop_.database = row.database;
    shop_.cache = row.cache;
    shop_.queue = row.queue;
    folder_.write(".env", row.env);
    // A fresh command for each row, because append_runtime_env adds to what is already there.
    process::Command command;
    append_runtime_env(command, shop_);
    EXPECT_EQ(command.args, row.args) << row.env;
    // Passwords go by name, their values only in docker's own environment.
    const bool has_services = row.database == models::DatabaseType::Mariadb;
    EXPECT_EQ(command.env, (has_services ? decltype(command.env){{"DB_PASSWORD", "mulvox"}, {"RABBITMQ_PASSWORD", "mulvox"}}
                                         : decltype(command.env){}));
  }
}

TEST_F(LaravelAppTest, QueueConnection) {
  // QUEUE_CONNECTION wins over QUEUE_DRIVER, and both win over the project's queue type. Values
  // lose their quotes and are lowercased, so "Beanstalkd" becomes beanstalkd. A key that is set
  // but empty still wins and gives an empty string, while no queue at all gives sync.
  const std::vector<std::tuple<std::string, models::QueueType, std::string>> cases = {
      {"", models::QueueType::Redis, "redis"},
      {"", models::QueueType::Database, "database"},
      {"", models::QueueType::Rabbitmq, "rabbitmq"},
      {"", models::QueueType::None, "sync"},
      {"QUEUE_CONNECTION=Redis\nQUEUE_DRIVER=sqs\n", models::QueueType::None, "redis"},
      {"QUEUE_DRIVER=\"Beanstalkd\"\n", models::QueueType::Redis, "beanstalkd"},
      {"QUEUE_CONNECTION=\n", models::QueueType::Redis, ""},
  };
  for (const auto& [env, queue, expected] : cases) {
    folder_.write(".env", env);
    shop_.queue = queue;
    EXPECT_EQ(queue_manager::queue_connection(shop_), expected) << env;
  }
}

TEST_F(LaravelAppTest, SetupCommandsAndTheFailuresTheyTolerate) {
  struct Case {
    std::string command;
    testing::FakeReply reply;
    std::string error;  // empty: success
  };
  // A failed exit is tolerated by message, ignoring case, and only for the matching command:
  // "nothing to migrate" excuses migrate but not key:generate. Error text is trimmed stdout, then
  // trimmed stderr, joined by a newline when both have content.
  const std::vector<Case> cases = {
      {"php artisan migrate --force", {.out = "INFO  NOTHING TO MIGRATE.\n", .exit_code = 1}, ""},
      {"php artisan key:generate --force", {.err = "Application key set successfully.\n", .exit_code = 1}, ""},
      {"php artisan key:generate --force", {.err = "Key set successfully\n", .exit_code = 1}, ""},
      {"php artisan key:generate --force", {.out = "nothing to migrate\n", .exit_code = 1},
       "php artisan key:generate --force failed: nothing to migrate"},
      {"composer install", {.out = " out \n", .err = " err \n", .exit_code = 2}, "composer install failed: out\nerr"},
      {"composer install", {.err = "only err\n", .exit_code = 2}, "composer install failed: only err"},
      {"composer install", {.exit_code = 0}, ""},
  };
  for (const auto& row : cases) {
    fakes_.clear_calls();
    // Good for one call, so each row uses up its reply before the next row registers another.
    fakes_.on("docker", {"exec", kApp}, row.reply, 1);
    if (row.error.empty()) {
      EXPECT_NO_THROW(run_setup_command(shop_, row.command)) << row.command;
    } else {
      EXPECT_EQ(error_of([&] { run_setup_command(shop_, row.command); }), row.error);
    }
    // The command is one argument to sh -c, so the container's shell handles the && and runs it in
    // the project directory.
    EXPECT_EQ(fakes_.args("docker").back(), (Args{"exec", kApp, "sh", "-c", "cd /var/www/html && " + row.command}));
  }

  // Without an app container nothing runs.
  fakes_.clear_calls();
  // A failing inspect means there is no container. Both functions then return without an error,
  // leaving one inspect each and no exec.
  fakes_.on("docker", {"inspect", kApp}, {.exit_code = 1});
  run_setup_command(shop_, "composer install");
  ensure_php_extensions(kApp);
  EXPECT_EQ(fakes_.args("docker"), (std::vector<Args>{{"inspect", kApp}, {"inspect", kApp}}));
}

TEST_F(LaravelAppTest, PhpExtensionInstallerNeverFailsTheStep) {
  fakes_.on("docker", {"exec", "-u", "root", kApp}, {.err = "no such extension\n", .exit_code = 1});
  EXPECT_NO_THROW(ensure_php_extensions(kApp));
  // Shows that the installer was really attempted; an early return would also have passed the
  // no-throw check.
  EXPECT_EQ(fakes_.args("docker").back(),
            (Args{"exec", "-u", "root", kApp, "sh", "-c", "install-php-extensions ftp sockets"}));
}

TEST_F(LaravelAppTest, NodeMajorAndInstallation) {
  // Without this file ensure_node_runtime returns before it calls docker, as the end of the test
  // shows.
  folder_.write("package.json", "{}");
  // The part before the dot decides, odd majors drop to the even one below, and the result stays
  // within 20 to 24: 23 gives 22, 26 gives 24 and +18 gives 20. Text that does not parse,
  // including -1 and 70000, gives 22 instead of being clamped.
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"20", "20"}, {"21", "20"}, {"22.3", "22"}, {"23", "22"}, {"24", "24"}, {"26", "24"},
      {"lts", "22"}, {"", "22"}, {"+18", "20"}, {"70000", "22"}, {"-1", "22"},
  };
  for (const auto& [version, major] : versions) {
    fakes_.clear_calls();
    shop_.node_version = version;
    ensure_node_runtime(shop_, kApp);
    const auto exec = fakes_.args("docker").back();
    // Guards the read of exec[6], the script that follows exec, -u, root, the container, sh and
    // -c.
    ASSERT_EQ(exec.size(), 7u);
    EXPECT_NE(exec[6].find("'https://deb.nodesource.com/setup_" + major + ".x'"), std::string::npos)
        << version << ": " << exec[6];
  }
  const std::string script = fakes_.args("docker").back()[6];
  // An existing node ends the script at once, so repeated calls do not install it again.
  EXPECT_TRUE(script.starts_with("set -e; if command -v node >/dev/null 2>&1; then exit 0; fi;")) << script;

  // Unlike a failed PHP extension install, this one throws. The reason is taken from stdout here.
  fakes_.on("docker", {"exec", "-u", "root", kApp}, {.out = "E: Unable to locate package nodejs\n", .exit_code = 100});
  EXPECT_EQ(error_of([&] { ensure_node_runtime(shop_, kApp); }), "Node install failed: E: Unable to locate package nodejs");

  // Nothing to do: a JavaScript project, or no package.json.
  fakes_.clear_calls();
  shop_.stack = models::ProjectStack::Javascript;
  ensure_node_runtime(shop_, kApp);
  // The stack goes back to Laravel first, so the last call is stopped by the missing package.json
  // alone.
  shop_.stack = models::ProjectStack::Laravel;
  std::filesystem::remove(folder_.path() / "package.json");
  ensure_node_runtime(shop_, kApp);
  EXPECT_TRUE(fakes_.calls().empty());
}

}  // namespace
}  // namespace harvoke::stacks::laravel
