/*
 * Pins down the docker command lines issued for a project and how docker's answers are turned into
 * values, log lines and errors. A scripted docker records each call and replies by the beginning
 * of its argument list; a reply with a count is used up first, then the next one registered
 * applies, and an unscripted call succeeds with no output. Tests therefore script replies, call
 * the manager, then compare the recorded calls in order. The waiting tests at the end also read
 * the pauses from the fake sleeper and the lines copied to the environment log.
 */
#include "docker.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db.h"
#include "dev_settings.h"
#include "environment_log.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::docker {
namespace {

using testing::error_of;

using environment_log::EnvironmentLog;
using testing::Args;
using testing::FakeReply;
using Calls = std::vector<Args>;

// A connection to the port inside the container, by nc or else bash.
std::string connects(const std::string& address, const std::string& port) {
  // Tests compare the probe as one whole argument, so this text has to match the real script byte
  // for byte. The second half runs when nc is absent as well as when it is refused, and timeout
  // bounds the bash attempt to one second.
  return "nc -z " + address + " " + port + " 2>/dev/null || timeout 1 bash -c '</dev/tcp/" + address + "/" + port +
         "' 2>/dev/null";
}
// Ready at the container's address; exit 3 when only loopback answers.
const std::string kProbe5432 = "if " + connects("172.18.0.3", "5432") + "; then exit 0; fi; if " +
                               connects("127.0.0.1", "5432") + " || " + connects("::1", "5432") +
                               "; then exit 3; fi; exit 1";
const std::string kRunDetails =
    "{{.State.Restarting}} {{.RestartCount}} {{.State.ExitCode}} {{range .NetworkSettings.Networks}}{{.IPAddress}} {{end}}";
// Fields are parted by a bar because a status such as "Up 2 minutes" and a port list contain
// spaces.
const std::string kListFormat = "{{.Names}}|{{.Image}}|{{.Status}}|{{.Ports}}";

// engine_names stays unset, so the names of such a project are derived from its name at each call.
models::Project project_named(const std::string& name) {
  models::Project project;
  project.name = name;
  return project;
}

// Shared ground for all tests here: a scripted docker, a recorder for pauses and one project
// called "My Shop". What a test does not script counts as success with empty output, which reads
// as "exists" for a plain inspect but as "not running" for the State.Running question.
class DockerManagerTest : public ::testing::Test {
 protected:
  // Holds the argument lists alone, without the program name, in the order the calls were made.
  Calls docker_calls() const { return fakes_.args("docker"); }
  // The container exists and runs; the port probe answers as given.
  // `details` answers kRunDetails: not restarting, never restarted, its address.
  void running_container(const std::string& name, const std::string& details = "false 0 0 172.18.0.3 \n") {
    fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", name}, {.out = "true\n"});
    fakes_.on("docker", {"inspect", "-f", kRunDetails, name}, {.out = details});
  }

  testing::TempHome home_;
  testing::FakeTools fakes_{{"docker"}};
  testing::ScopedBrewLocations no_brew_;
  // Keeps the pauses a wait asked for, so tests can check the timing by sums and counts.
  testing::FakeSleeper sleeper_;
  models::Project shop_ = project_named("My Shop");
};

TEST_F(DockerManagerTest, NamesComeFromTheSlug) {
  EXPECT_EQ(DockerManager::prefix(shop_), "harvoke-my-shop");
  EXPECT_EQ(DockerManager::network_name(shop_), "harvoke-my-shop-net");
  EXPECT_EQ(db_name(shop_), "my_shop");
  // For the database name the accent is folded away and each hyphen or space becomes one
  // underscore; two hyphens in a row give two underscores, not one.
  EXPECT_EQ(db_name(project_named("Café--Bar 2")), "cafe__bar_2");
}

// A stored project keeps the names it was given, whatever its name folds to now.
TEST_F(DockerManagerTest, StoredNamesWin) {
  auto stored = shop_;
  // The first name is the container prefix, the second the database. The network has no stored
  // name: it is still the prefix plus "-net".
  stored.engine_names = {"harvoke-my-shop-0badcafe", "my_shop_0badcafe"};
  EXPECT_EQ(DockerManager::prefix(stored), "harvoke-my-shop-0badcafe");
  EXPECT_EQ(DockerManager::network_name(stored), "harvoke-my-shop-0badcafe-net");
  EXPECT_EQ(db_name(stored), "my_shop_0badcafe");
}

// Docker refuses every character outside [a-zA-Z0-9_.-] in container, network and volume names.
TEST_F(DockerManagerTest, DockerNamesAreFoldedToAscii) {
  // Letters are transliterated, not dropped: ß becomes two letters and the hard sign in the middle
  // of a word becomes a hyphen. A rune has no counterpart and vanishes together with the space
  // after it, so no doubled hyphen is left behind "harvoke-".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Café Shop", "harvoke-cafe-shop"},  {"Straße 2", "harvoke-strasse-2"}, {"Магазин", "harvoke-magazin"},
      {"商店", "harvoke-shang-dian"},     {"Объект", "harvoke-ob-ekt"},     {"ᚠ Café", "harvoke-cafe"},
  };
  for (const auto& [name, prefix] : cases) {
    EXPECT_EQ(DockerManager::prefix(project_named(name)), prefix) << name;
    EXPECT_EQ(DockerManager::network_name(project_named(name)), prefix + "-net") << name;
  }
  // A new project's database is named like its containers, so every database server takes it.
  EXPECT_EQ(db_name(project_named("Café Shop")), "cafe_shop");
  // With nothing left after folding, an error is raised; otherwise all such projects would share
  // the bare "harvoke-" prefix.
  EXPECT_EQ(error_of([] { DockerManager::prefix(project_named("ᚠᚢ")); }),
            "The project name \"ᚠᚢ\" has no letters or digits that Docker accepts in container names.");
}

// Each row runs one query against a docker that answers nearly everything with empty output, and
// checks the complete list of calls, so an additional call fails as much as a changed argument.
// The two rows marked as stopped show that the running check comes first and ends the query when
// it says no.
TEST_F(DockerManagerTest, QueryArgumentLists) {
  struct Row {
    std::string what;
    std::function<void()> call;
    Calls expected;
  };
  const std::vector<Row> rows = {
      {"run_success", [] { DockerManager::run_success({"version"}); }, {{"version"}}},
      {"exec", [] { DockerManager::exec("c", {"ls", "-l"}); }, {{"exec", "c", "ls", "-l"}}},
      {"exec_as_root", [] { DockerManager::exec_as_root("c", {"id"}); }, {{"exec", "-u", "root", "c", "id"}}},
      {"container_running", [] { DockerManager::container_running("c"); }, {{"inspect", "-f", "{{.State.Running}}", "c"}}},
      {"container_host_port", [] { (void)DockerManager::container_host_port("c", 8080); }, {{"port", "c", "8080"}}},
      {"container_logs_tail", [] { DockerManager::container_logs_tail("c"); },
       {{"logs", "--tail", "100", "--timestamps", "c"}}},
      {"list_project_containers", [this] { DockerManager::list_project_containers(shop_); },
       {{"ps", "-a", "--filter", "name=harvoke-my-shop", "--format", kListFormat}}},
      {"list_harvoke_containers", [] { DockerManager::list_harvoke_containers(); },
       {{"ps", "-a", "--filter", "name=harvoke-", "--format", kListFormat}}},
      {"app_host_port (app stopped)", [this] { (void)DockerManager::app_host_port(shop_); },
       {{"inspect", "-f", "{{.State.Running}}", "harvoke-my-shop-app"}}},
      {"container_process_running (stopped)", [] { DockerManager::container_process_running("c", "x"); },
       {{"inspect", "-f", "{{.State.Running}}", "c"}}},
  };
  // container_host_port needs a port it can parse; the empty default reply would make it throw.
  fakes_.on("docker", {"port"}, {.out = "0.0.0.0:1\n"});
  for (const auto& row : rows) {
    fakes_.clear_calls();
    // app_host_port throws here because the app counts as stopped. The row is about the calls made
    // up to then, so the error is dropped.
    try {
      row.call();
    } catch (const Error&) {
    }
    EXPECT_EQ(docker_calls(), row.expected) << row.what;
  }
}

// The pattern is user text inside a shell script. A single quote is written by closing the quoted
// word, adding an escaped quote and opening it again, so it's becomes 'it'\''s'. With -F grep
// takes the pattern literally, and "grep -v grep" discards the line of the search itself.
TEST_F(DockerManagerTest, ProcessPatternReachesGrepAsOneQuotedWord) {
  running_container("harvoke-my-shop-queue-1");
  // Exit 1 is how the pipeline says that no line matched, and it has to come back as false, not as
  // an error.
  fakes_.on("docker", {"exec"}, {.exit_code = 1});
  EXPECT_FALSE(DockerManager::container_process_running("harvoke-my-shop-queue-1", "it's queue:work"));
  EXPECT_EQ(docker_calls().back(),
            (Args{"exec", "harvoke-my-shop-queue-1", "sh", "-c",
                  "ps -ef 2>/dev/null | grep -F 'it'\\''s queue:work' | grep -v grep >/dev/null"}));
}

TEST_F(DockerManagerTest, RunningMeansExactlyTrue) {
  // Spaces around the word are ignored, but the exit code counts too: "true" with exit 1 is still
  // not running. A missing container is a plain no, without an exception.
  const std::vector<std::pair<FakeReply, bool>> cases = {
      {{.out = " true\n"}, true},
      {{.out = "false\n"}, false},
      {{.out = "true\n", .exit_code = 1}, false},
      {{.err = "No such object\n", .exit_code = 1}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A new name for each case keeps its reply apart from those registered in earlier rounds.
    const std::string name = "c" + std::to_string(i);
    fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", name}, cases[i].first);
    EXPECT_EQ(DockerManager::container_running(name), cases[i].second) << name;
  }
}

TEST_F(DockerManagerTest, HostPortIsReadFromTheFirstLine) {
  // The port is what follows the last colon of the first line, or the whole line when it has no
  // colon. The range is that of uint16_t, so 65535 passes and 65536 does not. Line endings and a
  // plus sign are accepted, while a trailing space, a minus sign or an empty port is refused.
  const std::vector<std::pair<std::string, std::optional<uint16_t>>> cases = {
      {"0.0.0.0:49153\n[::]:49154\n", 49153},
      {"127.0.0.1:+80\r\n", 80},
      {"65535", 65535},
      {"0.0.0.0:65536\n", std::nullopt},
      {"0.0.0.0:-1\n", std::nullopt},
      {"0.0.0.0:\n", std::nullopt},
      {"", std::nullopt},
      {"0.0.0.0:80 \n", std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "c" + std::to_string(i);
    fakes_.on("docker", {"port", name}, {.out = cases[i].first});
    if (cases[i].second) {
      EXPECT_EQ(DockerManager::container_host_port(name, 8080), *cases[i].second) << cases[i].first;
    } else {
      // An unusable answer becomes an error that names the port and the container, since a port of
      // 0 would look like a real result to the caller.
      EXPECT_EQ(error_of([&] { DockerManager::container_host_port(name, 8080); }),
                "Port 8080 is not published on " + name + ". Restart the environment.")
          << cases[i].first;
    }
  }
}

TEST_F(DockerManagerTest, AppHostPortFollowsTheStack) {
  running_container("harvoke-my-shop-app");
  fakes_.on("docker", {"port"}, {.out = "0.0.0.0:40000\n"});
  EXPECT_EQ(DockerManager::app_host_port(shop_), 40000);
  // The port asked for is the one inside the container: 8080 by default and 5173 for the
  // Javascript stack. The host port, 40000 here, comes from docker's answer.
  EXPECT_EQ(docker_calls().back(), (Args{"port", "harvoke-my-shop-app", "8080"}));
  shop_.stack = models::ProjectStack::Javascript;
  DockerManager::app_host_port(shop_);
  EXPECT_EQ(docker_calls().back(), (Args{"port", "harvoke-my-shop-app", "5173"}));

  // Nothing is scripted for this project, so its running check gets empty output and the port is
  // not asked for.
  EXPECT_EQ(error_of([] { DockerManager::app_host_port(project_named("Other")); }),
            "App container is not running. Start the environment first.");
}

TEST_F(DockerManagerTest, RunErrors) {
  // The error text is built from the trimmed stderr; what the program wrote to stdout is left out.
  fakes_.on("docker", {"inspect", "x"}, {.out = "ignored\n", .err = "  Error: No such object: x\n", .exit_code = 1});
  EXPECT_EQ(error_of([] { DockerManager::run_success({"inspect", "x"}); }), "docker inspect x failed: Error: No such object: x");

  // Too long for an argument list: the failure says why and shows only the start of the text.
  const std::string sql = "SELECT 'é" + std::string(200'000, 'x') + "'";
  // The beginning shown is 80 bytes: 8 plain characters, 2 bytes for é and 70 times x. The full
  // text has 10 + 200,000 + 1 = 200,011 bytes, the figure in the message, and Linux with 4 KiB
  // pages takes at most 128 KiB in one argument.
  const std::string shown = "SELECT 'é" + std::string(70, 'x');
  EXPECT_EQ(error_of([&] { DockerManager::run({"exec", "c", "sh", "-c", sql}); }),
            "Failed to run docker exec c sh -c " + shown + "… (200011 bytes): Argument list too long");

  // A second set of fakes without docker hides the first while it lives, so starting the program
  // itself fails.
  testing::FakeTools no_docker;
  try {
    DockerManager::run({"ps", "-a"});
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Failed to run docker ps -a: No such file or directory");
    // The message joins the command with the system's reason; the chain keeps the underlying error
    // as its second entry.
    EXPECT_EQ(error.chain().at(1), "could not start docker: No such file or directory");
  }
  // Without a docker program these two do not throw: the running check says false and the log
  // query puts the failure into its text. An engine that is installed but unreachable is treated
  // differently by container_running, as the next test shows.
  EXPECT_FALSE(DockerManager::container_running("x"));
  EXPECT_TRUE(DockerManager::container_logs_tail("x").starts_with("(could not read container logs: Failed to run docker"));
}

TEST_F(DockerManagerTest, AListingTheEngineCannotAnswerIsAnErrorNotAnEmptyList) {
  // An empty argument list matches every docker call, so whichever question comes first meets the
  // dead engine. Its stderr text is what separates this from a missing object, which also exits
  // with 1.
  fakes_.on("docker", {},
            {.err = "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n",
             .exit_code = 1});
  const std::string cause = "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";
  // In docker's words, never behind the command line that met them.
  EXPECT_THROW(DockerManager::list_project_containers(shop_), EngineUnreachable);
  // The same call is repeated because the check above proves the type of the error and this one
  // its text: docker's sentence with no "docker ps ... failed" in front.
  EXPECT_EQ(error_of([this] { DockerManager::list_project_containers(shop_); }), cause);
  EXPECT_EQ(error_of([] { DockerManager::list_harvoke_containers(); }), cause);
  EXPECT_EQ(error_of([] { DockerManager::run_success({"network", "create", "harvoke-my-shop-net"}); }), cause);
  // Stopping cannot tell what runs, so it fails rather than pretend nothing did.
  EXPECT_EQ(error_of([this] { DockerManager::remove_containers(shop_); }), cause);
  // Nor is it a missing or stopped container: the questions about one say why, in docker's words.
  EXPECT_THROW(DockerManager::container_exists("x"), EngineUnreachable);
  EXPECT_EQ(error_of([] { DockerManager::container_exists("x"); }), cause);
  EXPECT_EQ(error_of([] { DockerManager::container_running("x"); }), cause);
  EXPECT_EQ(error_of([] { DockerManager::container_host_port("x", 8080); }), cause);
  // The wait passes the cause on at once; it neither spends its 30 attempts nor reports a
  // time-out.
  EXPECT_EQ(error_of([] { DockerManager::wait_for_port("x", 8080, 30); }), cause);
}

TEST_F(DockerManagerTest, LogsTailMergesBothStreamsInTheirOrder) {
  fakes_.on("docker", {"logs", "--tail", "100", "--timestamps", "ok"},
            {.out = "2026-12-17T19:00:00.100000000Z  VITE v5 ready\n2026-12-17T19:00:02.000000000Z bye\n",
             .err = "2026-12-17T19:00:01.000000000Z Error: listen EADDRINUSE\n"
                    "2026-12-17T19:00:01.500000000Z     at Server.listen\n"});
  fakes_.on("docker", {"logs", "--tail", "100", "--timestamps", "gone"},
            {.out = "out\n", .err = " Error response from daemon: No such container: gone \n", .exit_code = 1});
  EXPECT_EQ(DockerManager::container_logs_tail("ok"),
            "VITE v5 ready\nError: listen EADDRINUSE\n    at Server.listen\nbye");
  // When docker itself refuses, its trimmed stderr is returned in place of the log and stdout is
  // dropped.
  EXPECT_EQ(DockerManager::container_logs_tail("gone"), "Error response from daemon: No such container: gone");
}

// A line needs at least name, image and status, so the db line with two fields is skipped, while a
// missing or blank port field gives an empty list and a fifth field is ignored. The name must be
// the prefix, a hyphen and a known role; queue may carry a number, which lets queue-3 in and keeps
// queue-x out.
TEST_F(DockerManagerTest, ListingKeepsOnlyThisProjectsContainers) {
  fakes_.on("docker", {"ps"},
            {.out = "harvoke-my-shop-app|serversideup/php:8.3|Up 2 minutes|0.0.0.0:49153->8080/tcp, :::49153->8080/tcp\n"
                    "\n"
                    "   \n"
                    "harvoke-my-shop-db|pgvector/pgvector:pg16\n"
                    "harvoke-my-shop-redis|redis:7-alpine|Up|\n"
                    "harvoke-my-shop-queue-3|php|Exited (0)|  |extra\n"
                    "harvoke-my-shop-queue|php|Exited (1)\n"
                    "harvoke-my-shop-admin-app|php|Up|\n"
                    "harvoke-my-shopping-app|php|Up|\n"
                    "harvoke-my-shop-queue-x|php|Up|\n"
                    "harvoke-my-shop|php|Up|\n"
                    "x-harvoke-my-shop-app|php|Up|\n"});
  const auto containers = DockerManager::list_project_containers(shop_);
  // Stops the test here on a wrong count, because the checks below index up to 3.
  ASSERT_EQ(containers.size(), 4u);
  EXPECT_EQ(containers[0].name, "harvoke-my-shop-app");
  EXPECT_EQ(containers[0].image, "serversideup/php:8.3");
  EXPECT_EQ(containers[0].status, "Up 2 minutes");
  EXPECT_EQ(containers[0].ports, (std::vector<std::string>{"0.0.0.0:49153->8080/tcp", ":::49153->8080/tcp"}));
  EXPECT_EQ(containers[1].name, "harvoke-my-shop-redis");
  EXPECT_TRUE(containers[1].ports.empty());
  EXPECT_EQ(containers[2].name, "harvoke-my-shop-queue-3");
  EXPECT_TRUE(containers[2].ports.empty());
  EXPECT_EQ(containers[3].name, "harvoke-my-shop-queue");
}

// The project names are chosen to collide by prefix. "harvoke-shop-queue-1" is a worker of "shop",
// yet it is also the whole prefix of "shop-queue-1", whose containers go on with another role,
// such as "harvoke-shop-queue-1-app". A bare prefix comparison would mix them up.
TEST_F(DockerManagerTest, OneProjectNeverListsAnotherWhoseNameStartsTheSame) {
  const std::vector<std::string> projects = {"shop", "shop admin", "shopping", "shop queue", "shop-queue-1"};
  const std::vector<std::string> roles = {"app", "db", "redis", "rabbitmq", "queue", "queue-1", "queue-12", "node"};
  // The engine's name filter matches substrings, so it hands back every project's containers.
  std::string listing = "harvoke-router|nginx:alpine|Up|\n";
  // Five projects with eight roles make 40 lines, besides the router, which belongs to no project.
  for (const auto& project : projects) {
    for (const auto& role : roles) listing += DockerManager::prefix(project_named(project)) + "-" + role + "|img|Up|\n";
  }
  fakes_.on("docker", {"ps"}, {.out = listing});
  for (const auto& project : projects) {
    std::vector<std::string> expected;
    // Built in the order of the listing, so the comparison also requires that order to be kept.
    for (const auto& role : roles) expected.push_back(DockerManager::prefix(project_named(project)) + "-" + role);
    std::vector<std::string> listed;
    for (const auto& container : DockerManager::list_project_containers(project_named(project))) {
      listed.push_back(container.name);
    }
    EXPECT_EQ(listed, expected) << project;
    // Picked from one listing of every project's containers, the same ones.
    std::vector<std::string> picked;
    // One listing for all projects can replace one docker call per project only if the filter
    // picks the same containers from it.
    for (const auto& container :
         DockerManager::project_containers(project_named(project), DockerManager::list_harvoke_containers())) {
      picked.push_back(container.name);
    }
    EXPECT_EQ(picked, expected) << project;
  }
}

TEST_F(DockerManagerTest, NetworkIsCreatedOnlyWhenMissing) {
  // The unscripted inspect succeeds, which means the network is there, and so create must not be
  // called.
  DockerManager::ensure_network(shop_);
  EXPECT_EQ(docker_calls(), (Calls{{"network", "inspect", "harvoke-my-shop-net"}}));

  fakes_.clear_calls();
  fakes_.on("docker", {"network", "inspect"}, {.exit_code = 1});
  fakes_.on("docker", {"network", "create"}, {.err = "no space\n", .exit_code = 1});
  EXPECT_EQ(error_of([&] { DockerManager::ensure_network(shop_); }),
            "docker network create harvoke-my-shop-net failed: no space");
  // A failed inspect is taken as "missing", and it is the failure of create that reaches the
  // caller.
  EXPECT_EQ(docker_calls(), (Calls{{"network", "inspect", "harvoke-my-shop-net"}, {"network", "create", "harvoke-my-shop-net"}}));
}

// "-e NAME" without a value makes docker copy the variable from its own environment, so passwords
// appear there and not in the argument list, which other processes can read. User and database
// names are not secret and are given in full.
TEST_F(DockerManagerTest, DatabaseContainersPassPasswordsOnlyThroughDockersEnvironment) {
  struct Row {
    models::DatabaseType type;
    Args run;
    std::map<std::string, std::optional<std::string>> env;
    std::string port;
  };
  const std::vector<Row> rows = {
      {models::DatabaseType::Postgresql,
       {"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-my-shop-db", "--network", "harvoke-my-shop-net",
        "--label", "harvoke=true", "-v",
        "harvoke-my-shop-db-data:/var/lib/postgresql/data", "-e", "POSTGRES_USER=harvoke", "-e", "POSTGRES_PASSWORD", "-e",
        "POSTGRES_DB=my_shop", "pgvector/pgvector:pg16"},
       {{"POSTGRES_PASSWORD", "mulvox"}, {"MYSQL_PASSWORD", std::nullopt}},
       "5432"},
      {models::DatabaseType::Mysql,
       {"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-my-shop-db", "--network", "harvoke-my-shop-net",
        "--label", "harvoke=true", "-v",
        "harvoke-my-shop-db-data:/var/lib/mysql", "-e", "MYSQL_ROOT_PASSWORD", "-e", "MYSQL_USER=harvoke", "-e",
        "MYSQL_PASSWORD", "-e", "MYSQL_DATABASE=my_shop", "mysql:8"},
       {{"MYSQL_ROOT_PASSWORD", "kelpwarden"}, {"MYSQL_PASSWORD", "mulvox"}},
       "3306"},
      {models::DatabaseType::Mariadb,
       {"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-my-shop-db", "--network", "harvoke-my-shop-net",
        "--label", "harvoke=true", "-v",
        "harvoke-my-shop-db-data:/var/lib/mysql", "-e", "MARIADB_ROOT_PASSWORD", "-e", "MARIADB_USER=harvoke", "-e",
        "MARIADB_PASSWORD", "-e", "MARIADB_DATABASE=my_shop", "mariadb:11"},
       {{"MARIADB_ROOT_PASSWORD", "kelpwarden"}, {"MARIADB_PASSWORD", "mulvox"}},
       "3306"},
  };
  running_container("harvoke-my-shop-db");
  for (const auto& row : rows) {
    fakes_.clear_calls();
    // The count of 1 matters. The first inspect must fail so that there is no old container to
    // stop, but the wait that follows asks the same question and has to find the new one.
    fakes_.on("docker", {"inspect", "harvoke-my-shop-db"}, {.exit_code = 1}, 1);  // nothing to remove first
    std::vector<std::string> names;
    for (const auto& [name, value] : row.env) names.push_back(name);
    fakes_.record_env(names);
    shop_.database = row.type;

    EXPECT_EQ(DockerManager::start_database(shop_), "harvoke-my-shop-db");
    const auto calls = fakes_.calls();
    // Guards the fixed positions used below: the check for an old container, then the run, and the
    // log copy as the last call.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, (Args{"inspect", "harvoke-my-shop-db"}));
    EXPECT_EQ(calls[1].args, row.run);
    EXPECT_EQ(calls[1].env, row.env);
    EXPECT_EQ(calls.back().args[0], "logs");
    bool probed = false;
    for (const auto& call : calls) {
      // A port probe is the call with five arguments: exec, the name, sh, -c and the script. The
      // script must aim at the container's address and at the port of this database type.
      if (call.args.size() == 5 && call.args[0] == "exec") {
        probed = true;
        EXPECT_NE(call.args[4].find("172.18.0.3 " + row.port), std::string::npos);
      }
    }
    EXPECT_TRUE(probed);
  }
}

// Two starts fail after docker has received the command and a third because docker is not there,
// since the two failures produce different error texts and both quote the command line.
TEST_F(DockerManagerTest, NoPasswordInAnyArgumentListOrErrorText) {
  auto database = db::Database::open();
  // Values unlike the defaults and unlike each other make a leak easy to find and show which
  // password went into which variable.
  database.set_setting(dev_settings::kDbPasswordKey, "Pw-User-77");
  database.set_setting(dev_settings::kDbRootPasswordKey, "Pw-Root-88");
  database.set_setting(dev_settings::kDbUserKey, "devuser");
  fakes_.record_env({"MYSQL_ROOT_PASSWORD", "MYSQL_PASSWORD", "RABBITMQ_DEFAULT_PASS"});
  fakes_.on("docker", {"run"}, {.err = "pull access denied for mysql\n", .exit_code = 125});

  shop_.database = models::DatabaseType::Mysql;
  std::vector<std::string> errors;
  errors.push_back(error_of([&] { DockerManager::start_database(shop_); }));
  errors.push_back(error_of([&] { DockerManager::start_rabbitmq(shop_); }));
  {
    testing::FakeTools no_docker;
    errors.push_back(error_of([&] { DockerManager::start_database(shop_); }));
  }
  // The full command may appear in the error precisely because RABBITMQ_DEFAULT_PASS stands in it
  // without a value.
  EXPECT_EQ(errors[1],
            "docker run -d --restart unless-stopped --name harvoke-my-shop-rabbitmq --network harvoke-my-shop-net "
            "--label harvoke=true --hostname harvoke-my-shop-rabbitmq -v harvoke-my-shop-rabbitmq-data:/var/lib/rabbitmq -e "
            "RABBITMQ_DEFAULT_USER=devuser -e RABBITMQ_DEFAULT_PASS rabbitmq:3-management-alpine failed: "
            "pull access denied for mysql");

  // The attempt without docker reached no program, so these are the calls of the first two starts.
  const auto calls = fakes_.calls();
  for (const std::string secret : {"Pw-User-77", "Pw-Root-88"}) {
    for (const auto& error : errors) EXPECT_EQ(error.find(secret), std::string::npos) << error;
    for (const auto& call : calls) {
      for (const auto& arg : call.args) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    }
  }
  // The values did reach docker, by name.
  std::vector<testing::FakeCall> runs;
  for (const auto& call : calls) {
    if (call.args[0] == "run") runs.push_back(call);
  }
  // One run for the database and one for the broker, in that order; the indexes below rely on it.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].env.at("MYSQL_ROOT_PASSWORD"), "Pw-Root-88");
  EXPECT_EQ(runs[0].env.at("MYSQL_PASSWORD"), "Pw-User-77");
  // The broker gets the user's password, the same one as the database user, not the root password.
  EXPECT_EQ(runs[1].env.at("RABBITMQ_DEFAULT_PASS"), "Pw-User-77");
}

TEST_F(DockerManagerTest, SqliteRemovesAnOldDatabaseContainerAndCreatesNone) {
  shop_.database = models::DatabaseType::Sqlite;
  // The container's name is returned even though none is started. The unscripted inspect reports
  // an old container, hence the stop and rm, and no run follows.
  EXPECT_EQ(DockerManager::start_database(shop_), "harvoke-my-shop-db");
  EXPECT_EQ(docker_calls(), (Calls{{"inspect", "harvoke-my-shop-db"}, {"stop", "harvoke-my-shop-db"}, {"rm", "-f", "harvoke-my-shop-db"}}));
}

// Both keep their data in the project's volumes: waiting jobs outlive every new container.
TEST_F(DockerManagerTest, CacheAndBrokerContainers) {
  struct Row {
    models::CacheType cache;
    models::QueueType queue;
    std::string image;
  };
  // The image follows the cache type: Valkey selects its own image. A cache kept in the database
  // still needs a Redis container when the queue runs on Redis, and the default image is used
  // then.
  for (const auto& row : std::vector<Row>{{models::CacheType::Valkey, models::QueueType::Redis, "valkey/valkey:8-alpine"},
                                           {models::CacheType::Redis, models::QueueType::None, "redis:7-alpine"},
                                           {models::CacheType::Database, models::QueueType::Redis, "redis:7-alpine"}}) {
    // The single failing reply is used up by each start, so every round registers it again before
    // clearing the calls.
    fakes_.on("docker", {"inspect", "harvoke-my-shop-redis"}, {.exit_code = 1}, 1);
    fakes_.clear_calls();
    shop_.cache = row.cache;
    shop_.queue = row.queue;
    EXPECT_EQ(DockerManager::start_redis(shop_), "harvoke-my-shop-redis");
    // Two calls and no probe: start_redis returns as soon as the container has been created. Data
    // goes to a volume, and the append-only file has Redis log each write there.
    EXPECT_EQ(docker_calls(), (Calls{{"inspect", "harvoke-my-shop-redis"},
                                     {"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-my-shop-redis",
                                      "--network", "harvoke-my-shop-net", "--label", "harvoke=true", "-v",
                                      "harvoke-my-shop-redis-data:/data", row.image, "--appendonly", "yes"}}));
  }

  // The broker's start waits until it takes connections.
  fakes_.on("docker", {"inspect", "harvoke-my-shop-rabbitmq"}, {.exit_code = 1}, 1);
  running_container("harvoke-my-shop-rabbitmq");
  // Two probes fail and the third, no longer scripted, succeeds. That gives three probes and two
  // pauses, since no pause follows the one that works.
  fakes_.on("docker", {"exec"}, {.exit_code = 69}, 2);
  fakes_.clear_calls();
  EXPECT_EQ(DockerManager::start_rabbitmq(shop_), "harvoke-my-shop-rabbitmq");
  const auto calls = docker_calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1], (Args{"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-my-shop-rabbitmq",
                            "--network", "harvoke-my-shop-net", "--label", "harvoke=true", "--hostname", "harvoke-my-shop-rabbitmq", "-v",
                            "harvoke-my-shop-rabbitmq-data:/var/lib/rabbitmq", "-e", "RABBITMQ_DEFAULT_USER=harvoke",
                            "-e", "RABBITMQ_DEFAULT_PASS", "rabbitmq:3-management-alpine"}));
  const Args probe{"exec", "harvoke-my-shop-rabbitmq", "sh", "-c", "rabbitmq-diagnostics -q check_port_connectivity || exit 1"};
  EXPECT_EQ(std::count(calls.begin(), calls.end(), probe), 3);
  // One probe a second: each run of the broker's tool takes about that long itself.
  EXPECT_EQ(sleeper_.pauses(), (std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(1))));

  // A broker that never takes connections fails its start with its output.
  fakes_.on("docker", {"exec"}, {.exit_code = 69});
  fakes_.on("docker", {"logs", "--tail", "100", "--timestamps", "harvoke-my-shop-rabbitmq"},
            {.out = "2026-12-17T19:00:00.000000000Z boot failed\n"});
  EXPECT_EQ(error_of([&] { DockerManager::start_rabbitmq(shop_); }),
            "Timed out waiting for harvoke-my-shop-rabbitmq to accept connections\n\nboot failed");
}

TEST_F(DockerManagerTest, DeleteRemovesTheCacheAndBrokerVolumes) {
  // The database volume is not among the removed ones, so this call alone does not delete the
  // project's data there.
  DockerManager::remove_service_volumes(shop_);
  EXPECT_EQ(docker_calls(), (Calls{{"volume", "rm", "-f", "harvoke-my-shop-redis-data"},
                                   {"volume", "rm", "-f", "harvoke-my-shop-rabbitmq-data"}}));
  testing::FakeTools no_docker;
  // Removing volumes is done as far as possible: even a missing docker program does not raise an
  // error.
  EXPECT_NO_THROW(DockerManager::remove_service_volumes(shop_));
}

TEST_F(DockerManagerTest, StoppingContainersAndEnvironments) {
  fakes_.on("docker", {"inspect", "missing"}, {.exit_code = 1});
  // A container that does not exist ends the matter after the inspect, without a stop or rm.
  DockerManager::stop_container("missing");
  EXPECT_EQ(docker_calls(), (Calls{{"inspect", "missing"}}));

  fakes_.clear_calls();
  DockerManager::remove_containers(shop_);
  // With an empty listing there is nothing to remove, so this one call is all that happens.
  const Args list{"ps", "-a", "--filter", "name=harvoke-my-shop", "--format", kListFormat};
  EXPECT_EQ(docker_calls(), (Calls{list}));

  fakes_.clear_calls();
  // Docker's name filter also returns the container of "shopping"; it must not be touched.
  fakes_.on("docker", {"ps"}, {.out = "harvoke-my-shop-app|a|Up|\nharvoke-my-shop-db|b|Up|\nharvoke-my-shopping-db|c|Up|\n"});
  // A stop that fails must not end the clean-up: "rm -f" still follows for the same container, and
  // then the next container has its turn.
  fakes_.on("docker", {"stop"}, {.exit_code = 1});
  DockerManager::remove_containers(shop_);
  EXPECT_EQ(docker_calls(), (Calls{list,
                                   {"inspect", "harvoke-my-shop-app"},
                                   {"stop", "harvoke-my-shop-app"},
                                   {"rm", "-f", "harvoke-my-shop-app"},
                                   {"inspect", "harvoke-my-shop-db"},
                                   {"stop", "harvoke-my-shop-db"},
                                   {"rm", "-f", "harvoke-my-shop-db"}}));
}

// What docker answers when the network cannot go: a container still joined to it, a network that
// was never made (no leftover), docker itself missing.
TEST_F(DockerManagerTest, ANetworkThatStaysIsAnsweredWithDockersReason) {
  const Args remove{"network", "rm", "harvoke-my-shop-net"};
  const Args inspect{"network", "inspect", "harvoke-my-shop-net"};
  // No value stands for "the network is gone". When rm succeeds there is no need to ask again.
  EXPECT_EQ(DockerManager::remove_network(shop_), std::nullopt);
  EXPECT_EQ(docker_calls(), (Calls{remove}));

  const std::string in_use =
      "Error response from daemon: error while removing network: network harvoke-my-shop-net id 5c3e has active "
      "endpoints";
  // After a failed rm a second question decides. Here the inspect succeeds, so the network is
  // still there and docker's reason is returned, without its newline.
  fakes_.clear_calls();
  fakes_.on("docker", remove, {.err = in_use + "\n", .exit_code = 1}, 1);
  EXPECT_EQ(DockerManager::remove_network(shop_), in_use);
  EXPECT_EQ(docker_calls(), (Calls{remove, inspect}));

  fakes_.on("docker", remove, {.err = "Error response from daemon: network harvoke-my-shop-net not found\n", .exit_code = 1}, 1);
  fakes_.on("docker", inspect, {.err = "Error response from daemon: network harvoke-my-shop-net not found\n", .exit_code = 1}, 1);
  // Both calls fail, so no network is left over and the failed rm is not reported.
  EXPECT_EQ(DockerManager::remove_network(shop_), std::nullopt);

  testing::FakeTools no_docker;
  EXPECT_TRUE(DockerManager::remove_network(shop_)->starts_with("Failed to run docker network rm harvoke-my-shop-net: "));
}

// Adds a container "db" that exists, runs and has an address, and a fresh environment log. A test
// then needs to script just the probe results and the log output.
class PortWaitTest : public DockerManagerTest {
 protected:
  void SetUp() override {
    EnvironmentLog::clear("My Shop");
    running_container("db");
  }
  std::vector<std::string> log_after_banner() const {
    auto lines = EnvironmentLog::tail(1000);
    // Clearing the log leaves a banner as its first line. The erase depends on it, because erasing
    // from an empty vector is undefined.
    lines.erase(lines.begin());
    return lines;
  }
  size_t count_of(const Args& args) const {
    size_t count = 0;
    // Compares whole argument lists, so {"logs", "db"} does not count the calls with "--tail" that
    // fetch text for an error.
    for (const auto& call : docker_calls()) count += call == args ? 1 : 0;
    return count;
  }
};

// One attempt is four probes, each failure followed by 250 ms, which makes about a second. Eight
// failures fill two attempts and the ninth probe, the first of the third attempt, succeeds: nine
// probes, eight pauses, three container checks.
TEST_F(PortWaitTest, PortAnsweringOnTheThirdAttemptCopiesEachLineOnce) {
  // Two whole attempts of four probes fail.
  fakes_.on("docker", {"exec"}, {.exit_code = 1}, 8);
  // Both log fetches return the same five lines, yet each is copied once, because the position
  // reached is remembered. Blank lines are left out, the carriage return is cut and the indent is
  // kept.
  fakes_.on("docker", {"logs", "db"}, {.out = "starting\r\n   \n  indented\n\nready\n"});
  DockerManager::wait_for_port("db", 5432, 30);

  EXPECT_EQ(log_after_banner(), (std::vector<std::string>{"starting", "  indented", "ready"}));
  EXPECT_EQ(sleeper_.pauses(), (std::vector<std::chrono::milliseconds>(8, std::chrono::milliseconds(250))));
  EXPECT_EQ(count_of({"exec", "db", "sh", "-c", kProbe5432}), 9u);
  EXPECT_EQ(count_of({"inspect", "db"}), 3u);  // the container is checked once an attempt
  EXPECT_EQ(count_of({"logs", "db"}), 2u);     // at attempt 2 and on success
}

TEST_F(PortWaitTest, PortOpeningWithinTheFirstSecondIsSeenAfterAQuarterSecond) {
  fakes_.on("docker", {"exec"}, {.exit_code = 1}, 1);
  DockerManager::wait_for_port("db", 5432, 30);
  // The probe is repeated within an attempt, so a server that opens early costs one short pause,
  // and the container is not inspected a second time.
  EXPECT_EQ(sleeper_.pauses(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)}));
  EXPECT_EQ(count_of({"inspect", "db"}), 1u);
}

// 30 attempts of four pauses of 250 ms add up to 30 seconds. A progress line follows every ten
// attempts, but at 30 the time-out takes its place, so there are two.
TEST_F(PortWaitTest, ThirtyFailedAttemptsTimeOutWithProgressLines) {
  fakes_.on("docker", {"exec"}, {.exit_code = 1});
  fakes_.on("docker", {"logs", "--tail", "100", "--timestamps", "db"},
            {.err = "2026-12-17T19:00:00.000000000Z FATAL: bad config\n"});
  EXPECT_EQ(error_of([] { DockerManager::wait_for_port("db", 5432, 30); }),
            "Timed out waiting for db port 5432\n\nFATAL: bad config");
  EXPECT_EQ(log_after_banner(), (std::vector<std::string>{"… still waiting for db port 5432 (10s)",
                                                          "… still waiting for db port 5432 (20s)"}));
  EXPECT_EQ(sleeper_.total(), std::chrono::seconds(30));
}

TEST_F(PortWaitTest, ZeroAttemptsTimeOutWithoutAProbe) {
  EXPECT_TRUE(error_of([] { DockerManager::wait_for_port("db", 3306, 0); }).starts_with("Timed out waiting for db port 3306\n\n"));
  // Even without an attempt the failure is explained: the log is copied, the table of listening
  // ports is read, and the end of the log is fetched for the error.
  EXPECT_EQ(docker_calls(), (Calls{{"logs", "db"},
                                   {"exec", "db", "cat", "/proc/net/tcp", "/proc/net/tcp6"},
                                   {"logs", "--tail", "100", "--timestamps", "db"}}));
}

// The kernel's tables of a container on a user network: docker's name server on 127.0.0.11, a
// server on all interfaces and one on loopback, a connection, and the IPv6 table (the waited
// port, and again the first server).
const std::string kListeningTables =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0B00007F:A2C9 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2785047 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:22B8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2786011 1 "
    "0000000000000000 100 0 0 10 5\n"
    "   2: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 2786013 1 "
    "0000000000000000 100 0 0 10 0\n"
    "   3: 030012AC:22B8 010012AC:C9E2 01 00000000:00000000 00:00000000 00000000  1000        0 2786020 1 "
    "0000000000000000 20 4 30 10 -1\n"
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:1538 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 2786012 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000000000000:22B8 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 2786014 1 0000000000000000 100 0 0 10 0\n";

// Ports in these tables are hexadecimal: 0BB8 is 3000 and 22B8 is 8888. Just the rows in state 0A
// are listening, so the connection with state 01 is skipped, and so is docker's name server. Port
// 8888 stands in both tables but is named once, and 5432 is left out as the port being waited for.
TEST_F(PortWaitTest, TimeOutNamesThePortsTheContainerListensOnInstead) {
  fakes_.on("docker", {"exec", "db", "cat", "/proc/net/tcp", "/proc/net/tcp6"}, {.out = kListeningTables}, 1);
  // For the second wait, the search starts at 10 to pass the header at the beginning, so the text
  // is cut before the second header. cat exits with 1 because one file is missing, yet the table
  // it did print has to be used.
  fakes_.on("docker", {"exec", "db", "cat", "/proc/net/tcp", "/proc/net/tcp6"},
            {.out = kListeningTables.substr(0, kListeningTables.find("  sl", 10)),
             .err = "cat: /proc/net/tcp6: No such file or directory\n",
             .exit_code = 1},
            1);
  // Answers the port probes in all three waits, and also the third read of the tables, which then
  // fails with no output.
  fakes_.on("docker", {"exec"}, {.exit_code = 1});
  fakes_.on("docker", {"logs", "--tail", "100", "--timestamps", "db"},
            {.out = "2026-12-17T19:00:00.000000000Z ready on http://localhost:8888\n"});
  EXPECT_EQ(error_of([] { DockerManager::wait_for_port("db", 5432, 3); }),
            "Timed out waiting for db port 5432. The container listens on ports 3000, 8888 instead: make the server "
            "listen on port 5432 (for example --port 5432 in its dev command or its configuration)\n\n"
            "ready on http://localhost:8888");
  // Without IPv6 only the first table is there.
  EXPECT_THAT(error_of([] { DockerManager::wait_for_port("db", 5432, 3); }),
              ::testing::StartsWith("Timed out waiting for db port 5432. The container listens on ports 3000, 8888 "
                                    "instead"));
  // Nothing else listening, or tables that cannot be read: the plain time-out.
  EXPECT_EQ(error_of([] { DockerManager::wait_for_port("db", 5432, 3); }),
            "Timed out waiting for db port 5432\n\nready on http://localhost:8888");
}

// These are the ends that more waiting cannot change, so each must stop a wait of up to 180
// attempts at once. The text in brackets says which one it was, and the container's log follows,
// except where there is no container to ask.
TEST_F(PortWaitTest, ContainerThatStopsRestartsOrIsMissingEndsTheWaitAtOnce) {
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", "dead"}, {.out = "false\n"});
  fakes_.on("docker", {"inspect", "-f", "{{.State.Status}} (exit {{.State.ExitCode}})", "dead"}, {.out = "exited (exit 1)\n"});
  fakes_.on("docker", {"logs", "dead"}, {.out = "boot\ncrash\n"});
  // The log is asked for in two ways: plain for the copy in the environment log, and with
  // timestamps for the merged text in the error. Both have to be scripted.
  fakes_.on("docker", {"logs", "--tail", "100", "--timestamps", "dead"},
            {.out = "2026-12-17T19:00:00.000000000Z boot\n", .err = "2026-12-17T19:00:01.000000000Z crash\n"});
  EXPECT_EQ(error_of([] { DockerManager::wait_for_port("dead", 5432, 30); }),
            "Container dead stopped (exited (exit 1))\n\nboot\ncrash");
  EXPECT_EQ(log_after_banner(), (std::vector<std::string>{"boot", "crash"}));

  // Under --restart unless-stopped a crashed server is restarted: between runs, or running again.
  running_container("looping", "true 2 1 \n");
  EXPECT_TRUE(error_of([] { DockerManager::wait_for_port("looping", 5173, 180); })
                  .starts_with("Container looping stopped (restarting (exit 1))\n\n"));
  // Three earlier restarts are the starting point and no failure in themselves. The next reading
  // says 4, so the container restarted during the wait, although it looks healthy at both moments.
  fakes_.on("docker", {"inspect", "-f", kRunDetails, "flapping"}, {.out = "false 3 0 172.18.0.4 \n"}, 1);
  running_container("flapping", "false 4 0 172.18.0.4 \n");
  fakes_.on("docker", {"exec", "flapping"}, {.exit_code = 1});
  EXPECT_TRUE(error_of([] { DockerManager::wait_for_port("flapping", 5173, 180); })
                  .starts_with("Container flapping stopped (restarted)\n\n"));

  // The container exists, because the plain inspect is not scripted and succeeds, but its state
  // cannot be read. The wording falls back to "not running".
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", "silent"}, {.exit_code = 1});
  fakes_.on("docker", {"inspect", "-f", "{{.State.Status}} (exit {{.State.ExitCode}})", "silent"}, {.exit_code = 1});
  EXPECT_TRUE(error_of([] { DockerManager::wait_for_port("silent", 5432, 30); }).starts_with("Container silent stopped (not running)"));

  fakes_.on("docker", {"inspect", "gone"}, {.exit_code = 1});
  EXPECT_EQ(error_of([] { DockerManager::wait_for_port("gone", 5432, 30); }), "Container gone does not exist");
  EXPECT_EQ(sleeper_.pauses().size(), 4u);  // the one attempt "flapping" ran
}

TEST_F(PortWaitTest, ContainerWithoutItsOwnAddressIsProbedOnLoopback) {
  // The details end after the exit code, so there is no address to probe. The script then tries
  // localhost alone, and that counts as ready instead of as the loopback-only mistake.
  running_container("hosted", "false 0 0 \n");
  DockerManager::wait_for_port("hosted", 8080, 5);
  EXPECT_EQ(count_of({"exec", "hosted", "sh", "-c", connects("localhost", "8080")}), 1u);
}

// Exit 3 must come four times in a row. The replies are 1, 3, 1, 3, 3, 3, 3: the 1 in third place
// starts the count again, and the seventh probe gives the verdict after six pauses, long before
// the 180 attempts are over.
TEST_F(PortWaitTest, ServerAnsweringOnlyOnLoopbackEndsTheWaitAtOnceSayingWhatToChange) {
  // Once in between is a slow connection to the container's address, not yet a verdict.
  fakes_.on("docker", {"exec"}, {.exit_code = 1}, 1);
  fakes_.on("docker", {"exec"}, {.exit_code = 3}, 1);
  fakes_.on("docker", {"exec"}, {.exit_code = 1}, 1);
  fakes_.on("docker", {"exec"}, {.exit_code = 3});
  fakes_.on("docker", {"logs", "db"}, {.out = "Local: http://localhost:5432/\n"});
  fakes_.on("docker", {"logs", "--tail", "100", "--timestamps", "db"},
            {.out = "2026-12-17T19:00:00.000000000Z Local: http://localhost:5432/\n"});
  EXPECT_EQ(error_of([] { DockerManager::wait_for_port("db", 5432, 180); }),
            "db answers on port 5432 only on localhost inside its container, not on the container's address, where "
            "its published port and the router lead. Make the server listen on all interfaces (host 0.0.0.0, for "
            "example --host 0.0.0.0 in its dev command or its configuration).\n\nLocal: http://localhost:5432/");
  EXPECT_EQ(log_after_banner(), (std::vector<std::string>{"Local: http://localhost:5432/"}));
  EXPECT_EQ(count_of({"exec", "db", "sh", "-c", kProbe5432}), 7u);
  EXPECT_EQ(sleeper_.pauses().size(), 6u);
}

// The cursor counts the lines docker returned, blank ones included. It goes from 0 to 2, then to 4
// because the blank line and "c" are new, though only "c" is logged. A failed fetch leaves it at
// 4, so a later copy neither repeats nor loses lines.
TEST_F(PortWaitTest, LogCopyAdvancesTheCursorAndLeavesItOnFailure) {
  fakes_.on("docker", {"logs", "db"}, {.out = "a\nb\n"}, 1);
  fakes_.on("docker", {"logs", "db"}, {.out = "a\nb\n \nc\n"}, 1);
  fakes_.on("docker", {"logs", "db"}, {.exit_code = 1});
  size_t cursor = 0;
  DockerManager::append_container_logs_to_env_log("db", cursor);
  EXPECT_EQ(cursor, 2u);
  DockerManager::append_container_logs_to_env_log("db", cursor);
  EXPECT_EQ(cursor, 4u);
  DockerManager::append_container_logs_to_env_log("db", cursor);
  EXPECT_EQ(cursor, 4u);
  EXPECT_EQ(log_after_banner(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace harvoke::docker
