/*
 * Checks how queue workers are started, counted, awaited and replaced, with a fake docker that
 * answers from registered rules and records its calls. Rules match the start of the argument list
 * or a pattern, earlier ones come first, and a trailing number limits how often a rule answers.
 * Tests register the state of the containers, call one worker function and then read the recorded
 * calls, the pauses of the fake sleeper or the error text. The waiting tests depend on this order,
 * since limited answers are used up pass by pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "process.h"
#include "stacks/laravel.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::stacks::laravel {
namespace {

using testing::error_of;

using testing::Args;

// Workers are numbered from 1, and the number is the only difference between their names.
std::string worker(uint32_t number) { return "harvoke-my-shop-queue-" + std::to_string(number); }
Args running_query(const std::string& name) { return {"inspect", "-f", "{{.State.Running}}", name}; }
Args restarts_query(const std::string& name) {
  return {"inspect", "-f",
          "{{.State.Restarting}} {{.RestartCount}} {{.State.ExitCode}} "
          "{{range .NetworkSettings.Networks}}{{.IPAddress}} {{end}}",
          name};
}

// Database, cache and queue keep the model's defaults, which the expected arguments below show to
// be PostgreSQL and Redis.
class QueueWorkersTest : public ::testing::Test {
 protected:
  QueueWorkersTest() {
    // Passwords and SQL travel in the environment of the docker call and not in its arguments, so
    // they have to be recorded separately to be checked.
    fakes_.record_env({"DB_PASSWORD", "MYSQL_PWD", "PGPASSWORD", "HARVOKE_SQL"});
    shop_.name = "My Shop";
    shop_.path = folder_.path().string();
    shop_.domain = "shop.test";
    shop_.php_version = "8.3";
  }

  std::vector<Args> calls_starting(const Args& head) const {
    std::vector<Args> found;
    for (const auto& args : fakes_.args("docker")) {
      // The size is compared first, as std::equal would otherwise read past the end of a call
      // shorter than the head.
      if (args.size() >= head.size() && std::equal(head.begin(), head.end(), args.begin())) found.push_back(args);
    }
    return found;
  }
  // The numbers of the workers that were started with "docker run".
  std::vector<std::string> started_workers() const {
    std::vector<std::string> names;
    // In "run -d --restart unless-stopped --name X" the name is at index 5, so a change in the
    // order of these options has to be followed here.
    for (const auto& args : calls_starting({"run"})) names.push_back(args[5]);
    return names;
  }
  std::vector<std::string> removed_containers() const {
    std::vector<std::string> names;
    for (const auto& args : calls_starting({"rm", "-f"})) names.push_back(args[2]);
    return names;
  }
  // A worker container that exists and runs its queue:work process.
  void working(const std::string& name) {
    // Two different questions: whether the container runs, and whether it exists at all. The plain
    // inspect rule does not catch the first, whose second argument is -f.
    fakes_.on("docker", running_query(name), {.out = "true\n"});
    fakes_.on("docker", {"inspect", name}, {});
  }
  void absent(const std::string& name) { fakes_.on("docker", {"inspect", name}, {.exit_code = 1}); }
  // Every container without a rule of its own so far does not exist.
  void others_absent() { fakes_.on_regex("docker", "inspect harvoke-[^ ]*", {.exit_code = 1}); }
  // Every worker container runs (whether its process does is asked separately).
  void every_worker_runs() {
    // Workers that run without a known process would still fail the wait, so a test can add an
    // exec rule on top of this one.
    fakes_.on_regex("docker", "inspect -f \\{\\{\\.State\\.Running\\}\\} harvoke-my-shop-queue-[0-9]+", {.out = "true\n"});
  }
  void set_workers(std::vector<std::string> queues) {
    shop_.queue_workers.clear();
    for (auto& queue : queues) shop_.queue_workers.push_back({std::move(queue)});
  }

  testing::TempHome home_;
  testing::FakeTools fakes_{{"docker"}};
  testing::ScopedBrewLocations no_brew_;
  testing::FakeSleeper sleeper_;
  testing::ScopedHostsFile hosts_;
  testing::TempDir folder_;
  models::Project shop_;
};

TEST_F(QueueWorkersTest, Names) {
  EXPECT_EQ(worker_container_name(shop_, 3), worker(3));
  EXPECT_EQ(legacy_worker_container_name(shop_), "harvoke-my-shop-queue");
}

TEST_F(QueueWorkersTest, WorkerContainerArguments) {
  // Written with a capital to show that the connection name is lowered: both the -e value and the
  // queue:work argument below read redis.
  folder_.write(".env", "QUEUE_CONNECTION=Redis\n");
  set_workers({"emails,sms"});
  spawn_queue_worker_container(shop_, 1);
  const auto run = calls_starting({"run"});
  ASSERT_EQ(run.size(), 1u);
  // "-e DB_PASSWORD" has no value, which makes docker take it from its own environment. The exec
  // in the last argument lets php replace the shell, so that it receives the container's stop
  // signal itself.
  EXPECT_EQ(run[0], (Args{"run", "-d", "--restart", "unless-stopped", "--name", worker(1), "--network",
                          "harvoke-my-shop-net", "--label", "harvoke=true", "-v",
                          shop_.path + ":/var/www/html", "-w", "/var/www/html", "-e", "DB_CONNECTION=pgsql", "-e",
                          "DB_HOST=harvoke-my-shop-db", "-e", "DB_PORT=5432", "-e", "DB_DATABASE=my_shop", "-e",
                          "DB_USERNAME=harvoke", "-e", "DB_PASSWORD", "-e", "REDIS_HOST=harvoke-my-shop-redis", "-e",
                          "REDIS_PORT=6379", "-e", "QUEUE_CONNECTION=redis", "-e", "REDIS_QUEUE=default",
                          "--entrypoint", "sh", "serversideup/php:8.3-cli", "-c",
                          "exec php artisan queue:work 'redis' --queue='emails,sms' --tries=3 --sleep=1 "
                          "--timeout=300 -v"}));
  EXPECT_EQ(fakes_.calls().back().env.at("DB_PASSWORD"), "mulvox");
}

TEST_F(QueueWorkersTest, HostileQueueTextReachesTheWorkerAsOneValue) {
  // Separators, both kinds of quotes, command substitutions and a final backslash would each
  // change the line if the text were not quoted.
  const std::string queues = "high; touch /tmp/x 'q' \"$(id)\" `id` \\";
  const std::string connection = "redis' && reboot '";
  folder_.write(".env", "QUEUE_CONNECTION=\"" + connection + "\"\n");
  set_workers({queues});
  spawn_queue_worker_container(shop_, 1);
  // The last argument of docker run is the line the container's sh gets after -c.
  const std::string line = calls_starting({"run"}).at(0).back();

  // Run the worker line with a stand-in php that prints each argument it gets on its own line.
  testing::TempDir bin;
  bin.write("php", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  std::filesystem::permissions(bin.path() / "php", std::filesystem::perms::owner_all);
  process::Command command{"/bin/sh", {"-c", line}, {}};
  command.set_env("PATH", bin.path().string());
  const auto output = process::run(command);
  // Each text arrives as one argument with all its characters, and neither the reboot nor the
  // touch is split off as a command.
  EXPECT_EQ(output.stdout_text(), "[artisan]\n[queue:work]\n[" + connection + "]\n[--queue=" + queues +
                                      "]\n[--tries=3]\n[--sleep=1]\n[--timeout=300]\n[-v]");
}

TEST_F(QueueWorkersTest, StartMigratesChecksTablesAndStartsEveryWorker) {
  set_workers({"default", "", "mail"});
  for (uint32_t n = 1; n <= 3; ++n) {
    absent(worker(n));
    // The container is absent when asked whether it exists, so it is started, yet reported as
    // running afterwards, so the wait can end.
    fakes_.on("docker", running_query(worker(n)), {.out = "true\n"});
  }
  start_queue_workers(shop_);
  EXPECT_EQ(calls_starting({"exec", "harvoke-my-shop-app", "sh", "-c"}).front().back(),
            "cd /var/www/html && php artisan migrate --force");
  EXPECT_EQ(started_workers(), (std::vector<std::string>{worker(1), worker(2), worker(3)}));
  // Index 1 is the second worker, whose empty queue list falls back to default.
  EXPECT_NE(calls_starting({"run"})[1].back().find("--queue='default'"), std::string::npos);
  // Arguments are compared whole, so the numbered workers, whose names begin the same way, are not
  // counted.
  EXPECT_EQ(calls_starting({"inspect", "harvoke-my-shop-queue"}).size(), 1u);  // the legacy worker
  // Redis drivers need no table: no query reached the database container.
  EXPECT_TRUE(calls_starting({"inspect", "harvoke-my-shop-db"}).empty());
}

TEST_F(QueueWorkersTest, MissingQueueTablesStopTheStart) {
  folder_.write(".env", "QUEUE_CONNECTION=database\n");
  // The database answers with a table that was not asked for, so jobs is still missing.
  fakes_.on("docker", {"exec", "-e", "PGPASSWORD"}, {.out = "cache\n"}, 1);
  every_worker_runs();
  EXPECT_EQ(error_of([&] { start_queue_workers(shop_); }),
            "Missing database table(s): jobs. Run migrations before starting the queue worker.");
  const auto query = fakes_.calls().back();
  EXPECT_EQ(query.args, (Args{"exec", "-e", "PGPASSWORD", "-e", "HARVOKE_SQL", "harvoke-my-shop-db", "sh", "-c",
                              "psql -U 'harvoke' -d 'my_shop' -At -c \"$HARVOKE_SQL\""}));
  EXPECT_EQ(query.env.at("HARVOKE_SQL"),
            "SELECT tablename FROM pg_tables WHERE schemaname = 'public' AND tablename IN ('jobs');");
  EXPECT_EQ(query.env.at("PGPASSWORD"), "mulvox");
  EXPECT_TRUE(started_workers().empty());

  // MariaDB's image has only the mariadb client.
  folder_.write(".env", "QUEUE_CONNECTION=database\nCACHE_DRIVER=Database\n");
  shop_.database = models::DatabaseType::Mariadb;
  fakes_.clear_calls();
  EXPECT_EQ(error_of([&] { start_queue_workers(shop_); }),
            "Missing database table(s): cache, jobs. Run migrations before starting the queue worker.");
  EXPECT_EQ(fakes_.calls().back().args,
            (Args{"exec", "-e", "MYSQL_PWD", "-e", "HARVOKE_SQL", "harvoke-my-shop-db", "sh", "-c",
                  "mariadb --default-character-set=utf8mb4 -u 'harvoke' -N -D 'my_shop' -e \"$HARVOKE_SQL\""}));
  EXPECT_EQ(fakes_.calls().back().env.at("HARVOKE_SQL"),
            "SELECT table_name FROM information_schema.tables WHERE table_schema = 'my_shop' AND table_name IN "
            "('cache', 'jobs');");

  // Names are trimmed, blank lines skipped and the order ignored, so this answer holds both
  // tables. The failed query after it must be reported as such and not as missing tables.
  fakes_.on("docker", {"exec", "-e", "MYSQL_PWD"}, {.out = " jobs \n\ncache\n"}, 1);
  fakes_.on("docker", {"exec", "-e", "MYSQL_PWD"}, {.err = "access denied\n", .exit_code = 1}, 1);
  EXPECT_EQ(error_of([&] { start_queue_workers(shop_); }), "(no error)");
  EXPECT_EQ(error_of([&] { start_queue_workers(shop_); }), "Could not verify queue database tables: access denied");

  // Asked before any query, so an absent container gets its own message.
  absent("harvoke-my-shop-db");
  EXPECT_EQ(error_of([&] { start_queue_workers(shop_); }), "Database container is not available for queue setup.");

  // SQLite keeps its tables in a file: no check.
  shop_.database = models::DatabaseType::Sqlite;
  fakes_.clear_calls();
  EXPECT_EQ(error_of([&] { start_queue_workers(shop_); }), "(no error)");
  EXPECT_TRUE(calls_starting({"inspect", "harvoke-my-shop-db"}).empty());
}

TEST_F(QueueWorkersTest, ReconcileDownFromFourToTwo) {
  for (uint32_t n = 1; n <= 4; ++n) working(worker(n));
  // Comes after the rules for the four workers, because an earlier rule wins; registered first, it
  // would make them all absent.
  others_absent();
  set_workers({"default", "mail"});
  reconcile_queue_workers(shop_);
  EXPECT_TRUE(started_workers().empty());
  // Workers numbered above the wanted count go, and 1 and 2 are neither removed nor started again.
  EXPECT_EQ(removed_containers(), (std::vector<std::string>{worker(3), worker(4)}));
}

TEST_F(QueueWorkersTest, ReconcileUpFromOneToThree) {
  working(worker(1));
  for (uint32_t n = 2; n <= 3; ++n) {
    absent(worker(n));
    // Not running until it has been started.
    fakes_.on("docker", running_query(worker(n)), {.out = "false\n"}, 1);
    // The first look finds the worker stopped and starts it; later looks, including those of the
    // wait, use this lasting answer.
    fakes_.on("docker", running_query(worker(n)), {.out = "true\n"});
  }
  others_absent();
  set_workers({"default", "mail", "sms"});
  reconcile_queue_workers(shop_);
  EXPECT_EQ(started_workers(), (std::vector<std::string>{worker(2), worker(3)}));
  EXPECT_TRUE(removed_containers().empty());
  EXPECT_EQ(calls_starting({"inspect", "harvoke-my-shop-queue"}).size(), 1u);  // the legacy worker
}

TEST_F(QueueWorkersTest, WaitFailsFastForAStoppedWorkerAndAfterTwentyPassesForASlowOne) {
  fakes_.on("docker", running_query(worker(1)), {.out = "true\n"});
  fakes_.on("docker", {"logs", "--tail", "60", worker(1)}, {.out = "worker 1 log\n"});
  fakes_.on("docker", {"logs", "--tail", "60", worker(2)}, {.err = "worker 2 crashed\n"});
  // Worker 2 has no running rule yet and so counts as stopped. This is reported in the first pass,
  // without a pause, and its log is taken from standard error.
  EXPECT_EQ(error_of([&] { wait_for_queue_workers(shop_, 2); }),
            "Queue worker container stopped during startup. Recent logs:\nworker 2 crashed");
  EXPECT_TRUE(sleeper_.pauses().empty());

  // Worker 2 runs, but its process never shows up: the logs of worker 1 are reported.
  fakes_.on("docker", running_query(worker(2)), {.out = "true\n"});
  fakes_.on("docker", {"exec", worker(2)}, {.exit_code = 1});
  EXPECT_EQ(error_of([&] { wait_for_queue_workers(shop_, 2); }),
            "Queue workers did not all start within 40 seconds. Recent logs from worker 1:\nworker 1 log");
  // Twenty passes have 19 pauses of two seconds between them; there is none after the last pass.
  EXPECT_EQ(sleeper_.pauses(), std::vector<std::chrono::milliseconds>(19, std::chrono::seconds(2)));

  EXPECT_NO_THROW(wait_for_queue_workers(shop_, 0));
  // Looks at worker 1 alone, so worker 2 without its process does not matter.
  EXPECT_NO_THROW(wait_for_queue_workers(shop_, 1));
}

// A worker that cannot reach its broker runs for a moment, ends and is run again by docker: its
// process shows, yet it is no start.
TEST_F(QueueWorkersTest, AWorkerThatDockerRestartsFailsTheWaitWithItsLogs) {
  for (const uint32_t n : {1u, 2u}) fakes_.on("docker", running_query(worker(n)), {.out = "true\n"});
  fakes_.on("docker", {"logs", "--tail", "60", worker(2)}, {.out = "Connection refused\n"});
  // The restart count rises from 0 to 1 between two looks, which gives the worker away although it
  // is running both times.
  fakes_.on("docker", restarts_query(worker(2)), {.out = "false 0 0 172.18.0.5 \n"}, 1);
  fakes_.on("docker", restarts_query(worker(2)), {.out = "false 1 1 172.18.0.5 \n"}, 1);
  EXPECT_EQ(error_of([&] { wait_for_queue_workers(shop_, 2); }),
            "Queue worker 2 keeps restarting. Recent logs:\nConnection refused");
  EXPECT_EQ(sleeper_.pauses().size(), 1u);

  // Caught between two of its runs.
  fakes_.on("docker", restarts_query(worker(2)), {.out = "true 3 1 \n"});
  EXPECT_EQ(error_of([&] { wait_for_queue_workers(shop_, 2); }),
            "Queue worker 2 keeps restarting. Recent logs:\nConnection refused");
  // The pauses add up over both calls, so a size still at 1 shows that the second wait failed at
  // its first look.
  EXPECT_EQ(sleeper_.pauses().size(), 1u);
}

// A start counts once every worker has kept its process through a whole pause.
TEST_F(QueueWorkersTest, WorkersCountAsStartedWhenSeenWorkingTwiceInARow) {
  fakes_.on("docker", running_query(worker(1)), {.out = "true\n"});
  fakes_.on("docker", {"exec", worker(1)}, {.exit_code = 1}, 1);  // booting at the first look
  wait_for_queue_workers(shop_, 1);
  // The first look finds no process, the second finds it and the third confirms it, with a pause
  // after each of the first two.
  EXPECT_EQ(sleeper_.pauses(), std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(2)));
}

TEST_F(QueueWorkersTest, AnyRunningLooksAtTheLegacyWorkerToo) {
  // With no rules docker gives an empty answer, which counts as not running.
  EXPECT_FALSE(any_queue_workers_running(shop_));
  fakes_.on("docker", running_query("harvoke-my-shop-queue"), {.out = "true\n"});
  EXPECT_TRUE(any_queue_workers_running(shop_));
}

TEST_F(QueueWorkersTest, SpawnFailures) {
  fakes_.on("docker", {"run"}, {.out = "partial\n", .err = "no such image\n", .exit_code = 125});
  // Both outputs are reported, standard output first, each without its final newline.
  EXPECT_EQ(error_of([&] { spawn_queue_worker_container(shop_, 2); }),
            "Failed to start queue worker 2: partial\nno such image");
  // With the command itself gone there is no output to quote, so the system's own error text comes
  // through unchanged.
  std::filesystem::remove(fakes_.bin_dir() / "docker");
  EXPECT_EQ(error_of([&] { spawn_queue_worker_container(shop_, 2); }), "No such file or directory");
}

}  // namespace
}  // namespace harvoke::stacks::laravel
