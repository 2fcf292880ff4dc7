#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"
#include "stacks/laravel.h"
#include "support/brew_locations.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::stacks::laravel {
namespace {

using testing::Args;

// The name setup derives from "My Shop", in lower case with a hyphen for the space. It is compared
// letter for letter, so it changes together with shop_.name.
const std::string kApp = "harvoke-my-shop-app";
// Serves both as the rule that makes Composer fail and as part of the expected failure text, so it
// must equal the command line setup runs.
const std::string kComposer = "composer install --no-interaction --prefer-dist --ignore-platform-reqs";

// Also expects each step to be done and without a message, so it suits successful outcomes only; a
// refused hosts step would fail here.
std::vector<std::string> names_of(const std::vector<models::WorkflowStep>& steps) {
  std::vector<std::string> names;
  for (const auto& step : steps) {
    EXPECT_EQ(step.status, "done") << step.name;
    EXPECT_FALSE(step.message) << step.name;
    names.push_back(step.name);
  }
  return names;
}

// Members are built before the constructor body runs, so the project can take its path from
// folder_ and rules can be added to fakes_ there.
class LaravelSetupTest : public ::testing::Test {
 protected:
  // The smallest project: no database server, queue or hosts entry. A test switches on what it
  // needs before it calls setup.
  LaravelSetupTest() {
    shop_.name = "My Shop";
    shop_.path = folder_.path().string();
    shop_.domain = "shop.test";
    shop_.php_version = "8.3";
    shop_.database = models::DatabaseType::Sqlite;
    shop_.cache = models::CacheType::File;
    shop_.queue = models::QueueType::None;
    shop_.use_hosts = false;
    // Every container runs.
    fakes_.on_regex("docker", "inspect -f \\{\\{\\.State\\.Running\\}\\} .*", {.out = "true\n"});
  }

  // The command line the setup ran in the app container for `step_command`'s step.
  std::string app_command(const std::string& starting) const {
    // Finds calls of the form "exec <app> sh -c <line>" and returns the first line that matches,
    // without its cd prefix. An empty result means no such command was run, which tests use to
    // show that a step did nothing.
    for (const auto& args : fakes_.args("docker")) {
      if (args.size() == 5 && args[0] == "exec" && args[1] == kApp && args[4].starts_with("cd /var/www/html && " + starting)) {
        return args[4].substr(std::string("cd /var/www/html && ").size());
      }
    }
    return "";
  }

  testing::TempHome home_;
  testing::FakeTools fakes_{"docker", "pkexec"};
  testing::ScopedBrewLocations no_brew_;
  testing::FakeSleeper sleeper_;
  testing::ScopedHostsFile hosts_;
  testing::TempDir folder_;
  models::Project shop_;
};

TEST_F(LaravelSetupTest, SqliteProjectStartsAtTheAppWait) {
  const auto outcome = setup(shop_, 8080, true);
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(names_of(outcome.steps), (std::vector<std::string>{"Wait for app", "Install PHP extensions",
                                                               "Composer install", "Generate key", "Run migrations"}));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".env"));
  // The app container is left as it is: without a database server there is no "Sync app container"
  // step, so setup makes no docker run.
  for (const auto& args : fakes_.args("docker")) EXPECT_NE(args.front(), "run") << text::join(args, " ");
}

TEST_F(LaravelSetupTest, EveryStepOfAFullProject) {
  // The hosts entry is written through pkexec, so the prompt has to be granted for the first step
  // to end as done.
  testing::install_granting_pkexec(fakes_);
  folder_.write("package.json", "{}");
  shop_.database = models::DatabaseType::Postgresql;
  shop_.queue = models::QueueType::Redis;
  shop_.use_hosts = true;
  // Docker reports the same host port, 49160, that is handed to setup below.
  fakes_.on("docker", {"port", kApp, "8080"}, {.out = "127.0.0.1:49160\n"});

  const auto outcome = setup(shop_, 49160, true);
  ASSERT_FALSE(outcome.failure) << *outcome.failure;
  EXPECT_EQ(names_of(outcome.steps),
            (std::vector<std::string>{"Configure /etc/hosts", "Provision database", "Update .env", "Sync app container",
                                      "Wait for app", "Install PHP extensions", "Composer install", "Generate key",
                                      "Run migrations", "Install Node", "Start queue"}));
  EXPECT_TRUE(text::contains(testing::read_file(folder_.path() / ".env"), "APP_URL=http://shop.test\n"));
  EXPECT_TRUE(text::contains(hosts_.content(), "127.0.0.1\tshop.test\t# Harvoke\n"));
  // A database server needs no SQLite file.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "database"));
  // The legacy Node container goes before Node is installed.
  const auto all = fakes_.args("docker");
  EXPECT_NE(std::find(all.begin(), all.end(), Args{"inspect", "harvoke-my-shop-node"}), all.end());

  // Without the permission, or without hosts entries, there is no hosts step.
  const auto first_step = [&](bool configure_hosts) {
    // Gives the failure text in place of a step name, because a failed setup returns no steps and
    // front() would then read an empty vector.
    const auto again = setup(shop_, 49160, configure_hosts);
    return again.failure ? *again.failure : again.steps.front().name;
  };
  // The step needs both the argument and use_hosts: here the argument is false, below it is true
  // but the project wants no entry.
  EXPECT_EQ(first_step(false), "Provision database");
  shop_.use_hosts = false;
  EXPECT_EQ(first_step(true), "Provision database");
}

// Whatever .env says of APP_URL, the app ends a start with the address it is reached at: the
// domain exactly when its hosts entry is there then (added during this start, after the app was
// first started), else its published localhost port. ASSET_URL is the user's own where set.
// Without a database server .env is never written.
TEST_F(LaravelSetupTest, TheAppIsGivenTheAddressItIsReachedAt) {
  testing::install_granting_pkexec(fakes_);
  fakes_.on("docker", {"port", kApp, "8080"}, {.out = "127.0.0.1:49160\n"});
  shop_.use_hosts = true;
  const std::string localhost = "http://localhost:49160";
  // Two databases, three APP_URL lines, two ASSET_URL lines and two hosts outcomes make 24 rounds,
  // all on the same folder, hosts file and fake tools.
  for (const auto database : {models::DatabaseType::Sqlite, models::DatabaseType::Postgresql}) {
    for (const std::string app_url : {"", "APP_URL=http://localhost\n", "APP_URL=https://shop.example.com\n"}) {
      for (const std::string asset_url : {"", "ASSET_URL=https://cdn.example.com\n"}) {
        for (const bool entry : {false, true}) {
          shop_.database = database;
          const std::string env = app_url + asset_url;
          // No .env and an empty .env are different cases, so the file of the round before is
          // removed rather than emptied.
          if (env.empty()) std::filesystem::remove(folder_.path() / ".env");
          else folder_.write(".env", env);
          // Drops the shop.test entry an earlier round added; otherwise a round without an entry
          // would still find the domain there.
          hosts_.set_content("127.0.0.1\tlocalhost\n");
          fakes_.clear_calls();

          // The app is first started while the entry is missing, so setup has to correct the
          // address afterwards when it adds one.
          start_app(shop_);
          const auto outcome = setup(shop_, 49160, entry);
          ASSERT_FALSE(outcome.failure) << *outcome.failure;
          std::vector<std::string> given;
          for (const auto& args : fakes_.args("docker")) {
            if (args.front() != "run") continue;
            // Cleared at each docker run, so what remains belongs to the last container started,
            // the one the user ends up with.
            given.clear();
            for (const auto& arg : args) {
              if (arg.starts_with("APP_URL=") || arg.starts_with("ASSET_URL=")) given.push_back(arg);
            }
          }
          const std::string address = entry ? "http://shop.test" : localhost;
          const std::string asset = asset_url.empty() ? address : "https://cdn.example.com";
          const std::string row = std::string(enum_text(database)) + " " + env + (entry ? " entry" : " no entry");
          EXPECT_EQ(given, (std::vector<std::string>{"APP_URL=" + address, "ASSET_URL=" + asset})) << row;
          if (database == models::DatabaseType::Sqlite) {
            if (env.empty()) EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".env")) << row;
            else EXPECT_EQ(testing::read_file(folder_.path() / ".env"), env) << row;
          } else {
            EXPECT_TRUE(text::contains(testing::read_file(folder_.path() / ".env"), "APP_URL=" + address + "\n")) << row;
          }
        }
      }
    }
  }
}

TEST_F(LaravelSetupTest, AFailedStepEndsTheSetup) {
  // The reason is printed to standard output, so the failure text has to take it from there; its
  // final newline is dropped.
  fakes_.on("docker", {"exec", kApp, "sh", "-c", "cd /var/www/html && " + kComposer},
            {.out = "Your lock file does not contain a compatible set of packages.\n", .exit_code = 2});
  const auto outcome = setup(shop_, 8080, false);
  EXPECT_EQ(outcome.failure, "Failed at Composer install: " + kComposer +
                                 " failed: Your lock file does not contain a compatible set of packages.");
  // The steps finished before Composer are not returned either: a failed outcome carries its text
  // alone.
  EXPECT_TRUE(outcome.steps.empty());
  EXPECT_EQ(app_command("php artisan key:generate"), "");
}

TEST_F(LaravelSetupTest, RefusedHostsPromptEndsNothingAndIsAnsweredWithItsReason) {
  // Rules match the start of a call's arguments, so an empty list answers whatever pkexec is asked
  // to run. pkexec exits with 127 when authorization is not obtained.
  fakes_.on("pkexec", {}, {.err = testing::kPkexecNotAuthorized, .exit_code = 127});
  shop_.use_hosts = true;
  const auto outcome = setup(shop_, 8080, true);
  const std::string refusal = "Error executing command as another user: Not authorized\n\nThis incident has been reported.";
  // A refused prompt is kept apart from failure: it goes into hosts_problem and the step's
  // message, and the later steps still run through to the migrations.
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_EQ(outcome.hosts_problem, refusal);
  ASSERT_FALSE(outcome.steps.empty());
  EXPECT_EQ(outcome.steps.front().name, "Configure /etc/hosts");
  EXPECT_EQ(outcome.steps.front().status, "error");
  EXPECT_EQ(outcome.steps.front().message, refusal);
  EXPECT_EQ(outcome.steps.back().name, "Run migrations");

  std::vector<models::WorkflowStep> steps;
  // Of an error with added context the outermost text is reported, here "outer" and not "top". The
  // step is still appended, marked as an error.
  EXPECT_EQ(push_step(steps, "Step", [] { throw Error("top").context("outer"); }), "Failed at Step: outer");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].status, "error");
  EXPECT_EQ(steps[0].message, "outer");
}

TEST_F(LaravelSetupTest, MigrationsSeedOnlyADatabaseWithoutMigrationTable) {
  ASSERT_FALSE(setup(shop_, 8080, false).failure);
  // The migration is the command that starts a nested shell, since it has to decide between two
  // php calls.
  const std::string migrate = app_command("sh -c");
  ASSERT_FALSE(migrate.empty());

  // Run the recorded command line with a stand-in php that has no migration table until the
  // first migration.
  testing::TempDir stand_in;
  const auto log = stand_in.path() / "php.log";
  const auto state = stand_in.path() / "migrated";
  // Logs its arguments. As $1 is artisan, $2 is the subcommand: migrate:status fails until the
  // state file exists, and any other call creates that file.
  stand_in.write("bin/php",
                 "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n"
                 "if [ \"$2\" = migrate:status ]; then\n"
                 "  if [ -f '" + state.string() + "' ]; then echo 'Migration ... Ran'; exit 0; fi\n"
                 "  echo 'ERROR  Migration table not found.' >&2; exit 1\nfi\n"
                 ": > '" + state.string() + "'\n");
  std::filesystem::permissions(stand_in.path() / "bin" / "php", std::filesystem::perms::owner_all);
  process::Command command{"/bin/sh", {"-c", migrate}, {}};
  command.set_env("PATH", (stand_in.path() / "bin").string() + ":/usr/bin:/bin");

  ASSERT_TRUE(process::run(command).success());
  ASSERT_TRUE(process::run(command).success());
  // The first run gets exit code 1 from the status check and seeds. The second finds the table and
  // migrates without --seed, so existing data is not seeded twice.
  EXPECT_EQ(testing::read_file(log),
            "artisan migrate:status\nartisan migrate --force --seed\nartisan migrate:status\nartisan migrate --force\n");
}

TEST_F(LaravelSetupTest, AKeyIsGeneratedOnlyWhenEnvHasNone) {
  // A missing file, a missing line, an empty value and a pair of empty quotes all count as having
  // no key.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {std::nullopt, true},
      {"APP_NAME=Shop\n", true},
      {"APP_KEY=\n", true},
      {"APP_KEY=\"\"\n", true},
      {"APP_KEY=base64:c2VjcmV0\n", false},
  };
  for (const auto& [env, generated] : cases) {
    std::filesystem::remove(folder_.path() / ".env");
    if (env) folder_.write(".env", *env);
    // Without this, the key command of an earlier case would be found again in the last case,
    // which expects none.
    fakes_.clear_calls();
    const auto outcome = setup(shop_, 8080, false);
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(app_command("php artisan key:generate"), generated ? "php artisan key:generate --force" : "")
        << env.value_or("no .env");
    // The step is reported at the same place even when an existing key is kept.
    EXPECT_EQ(names_of(outcome.steps)[3], "Generate key");
  }
}

TEST_F(LaravelSetupTest, TheSqliteFileIsCreatedBeforeMigrating) {
  const auto file = [&](const std::string& relative) { return folder_.path() / relative; };
  // Paths are read as the container sees them, with /var/www/html standing for the project folder,
  // and are normalized first: data/./shop.sqlite becomes data/shop.sqlite, while
  // /var/www/html/../shop.sqlite climbs out and gives no file.
  const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> cases{
      {"", file("database/database.sqlite")},
      {"DB_DATABASE=\n", file("database/database.sqlite")},
      {"DB_DATABASE=storage/app.sqlite\n", file("storage/app.sqlite")},
      {"DB_DATABASE=/var/www/html/data/./shop.sqlite\n", file("data/shop.sqlite")},
      {"DB_DATABASE=:memory:\n", std::nullopt},
      {"DB_DATABASE=/home/me/shop.sqlite\n", std::nullopt},
      {"DB_DATABASE=../elsewhere.sqlite\n", std::nullopt},
      {"DB_DATABASE=/var/www/html/../shop.sqlite\n", std::nullopt},
  };
  for (const auto& [env, expected] : cases) {
    folder_.write(".env", env);
    EXPECT_EQ(sqlite_database_file(shop_), expected) << env;
  }

  // Created empty in its new folder by the migration step; one that is there keeps its data.
  folder_.write(".env", "DB_DATABASE=/var/www/html/data/shop.sqlite\n");
  ASSERT_FALSE(setup(shop_, 8080, false).failure);
  EXPECT_EQ(testing::read_file(file("data/shop.sqlite")), "");
  EXPECT_NE(app_command("sh -c"), "");
  folder_.write("data/shop.sqlite", "SQLite format 3");
  ensure_sqlite_file(shop_);
  EXPECT_EQ(testing::read_file(file("data/shop.sqlite")), "SQLite format 3");
}

// Code run in the app container may make .env a link to any file of the user: the start, run by
// the user, stops at the rewrite and leaves that file as it was.
TEST_F(LaravelSetupTest, AnEnvLinkingOutOfTheProjectEndsTheSetupAtUpdateEnv) {
  const testing::TempDir dir;
  // The length is given because the text holds a zero byte, where the plain constructor would stop
  // after 6 of the 8 bytes. Line ends and a non-text byte make a rewrite of any kind visible.
  const std::string mine("mine\r\n\0\xff", 8);
  const auto outside = dir.write("home/notes", mine);
  const auto project = dir.path() / "shop";
  std::filesystem::create_directory(project);
  std::filesystem::create_symlink(outside, project / ".env");
  testing::give_to_ordinary_user(dir.path());
  testing::give_to_ordinary_user(fakes_);
  shop_.path = project.string();
  // With a database server setup rewrites .env; a SQLite project would never reach the link.
  shop_.database = models::DatabaseType::Postgresql;

  // The failure is thrown so that as_ordinary_user can hand its text back for the comparison.
  EXPECT_EQ(testing::as_ordinary_user([&] {
              const auto outcome = setup(shop_, 8080, false);
              if (outcome.failure) throw Error(*outcome.failure);
            }),
            "Failed at Update .env: " + (project / ".env").string() + " links to " + outside.string() + ", outside " +
                project.string());
  EXPECT_EQ(testing::read_file(outside), mine);
  // The link itself must survive too, not be replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(project / ".env"));
}

// The SQLite file, or a folder on its way, may be a link a container made: the file is made, or
// found, only inside the project.
TEST_F(LaravelSetupTest, TheSqliteFileIsMadeOnlyInsideTheProject) {
  const testing::TempDir dir;
  const auto home = dir.path() / "home";
  const auto project = dir.path() / "shop";
  const auto data = dir.write("home/data.sqlite", "SQLite format 3");
  dir.write("shop/var/keep", "");
  struct Case {
    std::string env;
    std::string link, target;  // a link in the project and where it leads
    std::string error;         // the link refused, or "" when the file is made at `made`
    std::string made;
  };
  // The first three links lead out of the project, by absolute path, by relative path and at the
  // file itself. The last two stay inside, so the file is made where they lead, the last one
  // through a link whose target does not exist yet.
  const std::vector<Case> cases{
      {"", "database", home.string(), "database", ""},
      {"DB_DATABASE=storage/app.sqlite\n", "storage", "../home", "storage", ""},
      {"DB_DATABASE=app.sqlite\n", "app.sqlite", data.string(), "app.sqlite", ""},
      {"", "database", "var", "", "var/database.sqlite"},
      {"DB_DATABASE=app.sqlite\n", "app.sqlite", project.string() + "/var/app.sqlite", "", "var/app.sqlite"},
  };
  shop_.path = project.string();
  for (const auto& c : cases) {
    dir.write("shop/.env", c.env);
    std::filesystem::create_symlink(c.target, project / c.link);
    // Repeated in each round, because the .env, link and folder made since the last one belong to
    // the user running the test.
    testing::give_to_ordinary_user(dir.path());
    const auto error = testing::as_ordinary_user([&] { ensure_sqlite_file(shop_); });
    if (c.error.empty()) {
      EXPECT_EQ(error, std::nullopt) << c.link;
      EXPECT_EQ(testing::read_file(project / c.made), "") << c.link;
    } else {
      const auto link = project / c.error;
      // The message shows a relative target resolved from the link's folder: shop/storage leading
      // to ../home is reported as the home folder beside shop.
      const auto target = c.target.starts_with("/") ? c.target : (link.parent_path() / c.target).lexically_normal().string();
      EXPECT_EQ(error, "Could not create the SQLite database " + sqlite_database_file(shop_)->string() + ": " +
                           link.string() + " links to " + target + ", outside " + project.string())
          << c.link;
    }
    // Removes the link and not its target; var is then rebuilt without the file a round may have
    // made in it.
    std::filesystem::remove(project / c.link);
    std::filesystem::remove_all(project / "var");
    dir.write("shop/var/keep", "");
  }
  EXPECT_EQ(testing::read_file(data), "SQLite format 3");
  // One entry means that data.sqlite is still alone there: no database was created through the
  // refused links.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace harvoke::stacks::laravel
