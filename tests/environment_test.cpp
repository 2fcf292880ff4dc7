#include "environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "db.h"
#include "dev_settings.h"
#include "docker.h"
#include "environment_log.h"
#include "error.h"
#include "process.h"
#include "proxy.h"
#include "stacks/javascript.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_sleeper.h"
#include "support/fake_tools.h"
#include "support/hosts_file.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::environment {
namespace {

using testing::error_of;

using models::CacheType;
using models::CommandTarget;
using models::DatabaseType;
using models::ProjectStack;
using models::ProjectStatus;
using models::QueueType;
using testing::Args;
using testing::FakeReply;

// The fields stand in the order name, image, status, ports, and the listings below are written to
// match. A container that publishes nothing still ends in a bar, as in
// "harvoke-shop-app|img|Created|".
const std::string kListFormat = "{{.Names}}|{{.Image}}|{{.Status}}|{{.Ports}}";
const std::string kRunDetailsFormat =
    "{{.State.Restarting}} {{.RestartCount}} {{.State.ExitCode}} {{range .NetworkSettings.Networks}}{{.IPAddress}} {{end}}";

models::Project shop(ProjectStack stack, DatabaseType database, CacheType cache, QueueType queue, bool use_hosts) {
  models::Project project;
  project.id = "p-1";
  project.name = "Shop";
  project.stack = stack;
  project.php_version = "8.3";
  project.database = database;
  project.cache = cache;
  project.queue = queue;
  project.domain = "shop.test";
  project.use_hosts = use_hosts;
  return project;
}

// Keeps the order in which the steps were recorded, so comparing the result with a list checks
// order as well as presence.
std::vector<std::string> step_names(const models::EnvironmentStatus& status) {
  std::vector<std::string> names;
  for (const auto& step : status.steps) names.push_back(step.name);
  return names;
}

// GoogleTest builds a new fixture object for each test, so replies, recorded calls and the project
// folder do not carry over from one test to the next. Within a test they are shared by all its
// cases.
class EnvironmentTest : public ::testing::Test {
 protected:
  EnvironmentTest() { project_dir_.write("artisan", "<?php\n"); }

  // Every container the project asks about runs, and the app publishes its port.
  void everything_runs() {
    // The pattern leaves the container name open, so services that only some projects have are
    // reported as running too.
    fakes_.on_regex("docker", R"(inspect -f \{\{\.State\.Running\}\} .*)", {.out = "true\n"});
    // 8080 is asked for with Laravel projects and 5173 with JavaScript ones, so one reply serves
    // both stacks. Its host port, 49153, is the one that the expected localhost addresses carry.
    fakes_.on_regex("docker", R"(port harvoke-shop-app (8080|5173))", {.out = "127.0.0.1:49153\n"});
  }
  // Answers the listing that is filtered by the project's own name prefix. Each line of the text
  // is one container in the field order of kListFormat and has to end in a line break.
  void containers_listed(const std::string& lines) {
    fakes_.on("docker", {"ps", "-a", "--filter", "name=harvoke-shop", "--format", kListFormat}, {.out = lines});
  }
  // Tells whether some recorded docker call begins with these arguments: {"exec"} matches any exec
  // call, while a longer prefix pins the options and their order.
  bool ran(const Args& prefix) const {
    for (const auto& args : fakes_.args("docker")) {
      // The size check comes first because std::equal reads as many elements from the call as the
      // prefix has, and a shorter call would be read past its end.
      if (args.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), args.begin())) return true;
    }
    return false;
  }

  // This member, no_brew_ and sleeper_ are not called by name in the tests; they take effect by
  // existing for as long as the fixture object does.
  testing::TempHome home_;
  testing::TempDir project_dir_;
  // Each tool is an executable in bin_dir(), so a test can make a tool "not installed" by deleting
  // its file, as the hosts tests do with pkexec.
  testing::FakeTools fakes_{"docker", "pkexec"};
  testing::ScopedBrewLocations no_brew_;
  testing::FakeSleeper sleeper_;
  // Tests that need the domain to count as set up write its line here with set_content, so the
  // hosts file that is read is the fixture's.
  testing::ScopedHostsFile hosts_;
};

// A Redis queue needs the cache container even when no cache is chosen, RabbitMQ gets a step of
// its own, and SQLite, a file cache and a database queue add none. A JavaScript project gets only
// the network and the app, whatever services its record still names.
TEST_F(EnvironmentTest, BuildStepsFollowTheProjectsServices) {
  struct Case {
    std::string name;
    models::Project project;
    std::vector<std::string> steps;
  };
  // Redis as both cache and queue, in the first case, gives one "Start cache" step and not two.
  // The fourth case has CacheType::None and still gets that step, from the queue alone.
  const std::vector<Case> cases{
      {"laravel on postgresql with redis and hosts",
       shop(ProjectStack::Laravel, DatabaseType::Postgresql, CacheType::Redis, QueueType::Redis, true),
       {"Create network", "Start database", "Start cache", "Start app", "Start local proxy"}},
      {"laravel on sqlite with file cache and database queue",
       shop(ProjectStack::Laravel, DatabaseType::Sqlite, CacheType::File, QueueType::Database, false),
       {"Create network", "Start app"}},
      {"laravel on mysql with valkey and rabbitmq",
       shop(ProjectStack::Laravel, DatabaseType::Mysql, CacheType::Valkey, QueueType::Rabbitmq, false),
       {"Create network", "Start database", "Start cache", "Start queue", "Start app"}},
      {"laravel on mariadb with a redis queue only",
       shop(ProjectStack::Laravel, DatabaseType::Mariadb, CacheType::None, QueueType::Redis, false),
       {"Create network", "Start database", "Start cache", "Start app"}},
      {"javascript whose record names postgresql",
       shop(ProjectStack::Javascript, DatabaseType::Postgresql, CacheType::Redis, QueueType::Rabbitmq, false),
       {"Create network", "Start app"}},
  };
  everything_runs();
  for (const auto& c : cases) {
    // The cases are const, so the folder is set on a copy.
    auto project = c.project;
    project.path = project_dir_.path().string();
    const auto status = EnvironmentManager::start(project, false);
    const auto names = step_names(status);
    // This has to stop the test: a start that failed early can have fewer steps than expected, and
    // the range built on the next line would then run past the end of names.
    ASSERT_GE(names.size(), c.steps.size()) << c.name << ": " << status.message.value_or("");
    // Just the leading steps are compared. Setup steps that follow the containers, such as those
    // for Composer or migrations, may change without touching this test.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + c.steps.size()), c.steps) << c.name;
    for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(status.steps[i].status, "done") << c.name;
  }
}

// The address is built from the port that docker reports for the app, and the containers in the
// answer come from the listing, so both replies are needed for a complete result.
TEST_F(EnvironmentTest, ReadyEnvironmentAnswersItsAddressAndLogsEachStep) {
  everything_runs();
  containers_listed("harvoke-shop-app|node:22-bookworm|Up 1 second|127.0.0.1:49153->5173/tcp\n");
  auto project = shop(ProjectStack::Javascript, DatabaseType::None, CacheType::None, QueueType::None, false);
  project.path = project_dir_.path().string();
  // Starts the log afresh, so the positions and the last line checked below belong to this start.
  environment_log::EnvironmentLog::clear("Shop");

  const auto status = EnvironmentManager::start(project, false);
  ASSERT_EQ(status.status, ProjectStatus::Running) << status.message.value_or("");
  EXPECT_EQ(status.url, "http://localhost:49153");
  EXPECT_EQ(status.message, "Environment is ready");
  ASSERT_EQ(status.containers.size(), 1u);
  EXPECT_EQ(status.containers[0].name, "harvoke-shop-app");

  const auto log = environment_log::EnvironmentLog::tail(100);
  // Gives the index of the first equal line, or the log's length when there is none. A line
  // missing on the left of a comparison therefore fails it, since no index is greater than the
  // length.
  const auto position = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) - log.begin();
  };
  EXPECT_LT(position("→ Create network…"), position("✓ Create network"));
  EXPECT_LT(position("✓ Create network"), position("→ Start app…"));
  EXPECT_LT(position("→ Start app…"), position("✓ Start app"));
  EXPECT_EQ(log.back(), "✓ Environment ready at http://localhost:49153");
}

// Without the administrator prompt the hosts entry cannot be added; the environment runs all
// the same, under the app container's own published port (port 80 is the router's, which tells
// projects apart by name only).
TEST_F(EnvironmentTest, AHostsEntryThatCannotBeAddedLeavesARunningEnvironmentOnLocalhost) {
  everything_runs();
  std::filesystem::remove(fakes_.bin_dir() / "pkexec");
  auto project = shop(ProjectStack::Javascript, DatabaseType::None, CacheType::None, QueueType::None, true);
  project.path = project_dir_.path().string();
  environment_log::EnvironmentLog::clear("Shop");

  const auto status = EnvironmentManager::start(project, true);
  ASSERT_EQ(status.status, ProjectStatus::Running) << status.message.value_or("");
  EXPECT_EQ(status.url, "http://localhost:49153");
  // The same reason has to appear word for word in the answer's message and in the log line of the
  // failed step, so it is written once and reused.
  const std::string reason =
      "Could not request admin access: pkexec is not installed; install the pkexec package (policykit-1 on older "
      "Debian)";
  EXPECT_EQ(status.message, "Environment is ready, but the hosts entry for shop.test was not added, so the app uses "
                            "its localhost address. Reason: " + reason);
  // Calling back() on an empty vector is undefined, so the test stops here if no step was
  // recorded.
  ASSERT_FALSE(status.steps.empty());
  EXPECT_EQ(status.steps.back().name, "Configure /etc/hosts");
  EXPECT_EQ(status.steps.back().status, "error");
  // The failed hosts step does not end the build: its line comes last but one, and the ready line
  // with the localhost address closes the log.
  const auto log = environment_log::EnvironmentLog::tail(2);
  EXPECT_EQ(log, (std::vector<std::string>{"✕ Configure /etc/hosts: " + reason,
                                           "✓ Environment ready at http://localhost:49153"}));
}

// APP_URL, in .env and in the app container that stays, names the domain exactly when its hosts
// entry is there at the end of the start; otherwise the app's published port, never the router's
// port 80, which reaches the app only by its domain.
TEST_F(EnvironmentTest, AppUrlIsTheDomainOnlyWhenTheStartEndsWithItsHostsEntry) {
  everything_runs();
  auto project = shop(ProjectStack::Laravel, DatabaseType::Postgresql, CacheType::None, QueueType::None, true);
  project.path = project_dir_.path().string();
  // A start may create the app container more than once. Each later match overwrites url, so the
  // result is the address given to the container that stays, or an empty string if none was given.
  const auto last_app_url = [&] {
    std::string url;
    for (const auto& args : fakes_.args("docker")) {
      // Skips calls other than "run", and runs of other containers such as the database's, which
      // do not mention the app's name.
      if (args.empty() || args[0] != "run" || std::find(args.begin(), args.end(), "harvoke-shop-app") == args.end()) {
        continue;
      }
      for (const auto& arg : args) {
        // "APP_URL=" is 8 characters long, so substr(8) leaves the address alone.
        if (arg.starts_with("APP_URL=")) url = arg.substr(8);
      }
    }
    return url;
  };

  // The round without a prompt comes first. Both rounds share one hosts file, and the granted
  // round ends with the domain's entry in it, so in the reverse order the refused round would find
  // the entry already there.
  for (const bool prompt_there : {false, true}) {
    if (prompt_there) {
      testing::install_granting_pkexec(fakes_);
    } else {
      std::filesystem::remove(fakes_.bin_dir() / "pkexec");
    }
    const std::string app_url = prompt_there ? "http://shop.test" : "http://localhost:49153";
    const auto status = EnvironmentManager::start(project, true);
    ASSERT_EQ(status.status, ProjectStatus::Running) << status.message.value_or("");
    EXPECT_EQ(status.url, app_url);
    // The line break is part of the search, so an address that merely begins with the expected
    // one, for example with a path after it, does not pass.
    EXPECT_TRUE(text::contains(testing::read_file(project_dir_.path() / ".env"), "APP_URL=" + app_url + "\n"))
        << testing::read_file(project_dir_.path() / ".env");
    EXPECT_EQ(last_app_url(), app_url);
  }
}

// A docker failure in the middle of a start comes back in the returned status and is not thrown.
// The steps up to and including the failed one are kept, and the containers that exist are still
// listed.
TEST_F(EnvironmentTest, AFailedStepIsAnsweredAsDataAndNothingAfterItRuns) {
  everything_runs();
  // Matches just the database's run call, so the network step before it succeeds and the failure
  // falls on the second step.
  fakes_.on_regex("docker", R"(run -d .*--name harvoke-shop-db .*)", {.err = "no space left", .exit_code = 1});
  containers_listed("harvoke-shop-db|pgvector/pgvector:pg16|Created|\n");
  auto project = shop(ProjectStack::Laravel, DatabaseType::Postgresql, CacheType::Redis, QueueType::Redis, false);
  project.path = project_dir_.path().string();

  const auto status = EnvironmentManager::start(project, false);
  EXPECT_EQ(status.status, ProjectStatus::Error);
  // Health stays Healthy although the status is Error: the status tests below expect Degraded just
  // where the app runs and one of its services is down.
  EXPECT_EQ(status.health, models::EnvironmentHealth::Healthy);
  EXPECT_FALSE(status.url);
  ASSERT_TRUE(status.message);
  EXPECT_TRUE(status.message->starts_with("Failed at Start database: ")) << *status.message;
  EXPECT_NE(status.message->find("no space left"), std::string::npos);
  // "Start cache" and "Start app" would come next for this project. Their absence shows that the
  // build stopped at the failure.
  EXPECT_EQ(step_names(status), (std::vector<std::string>{"Create network", "Start database"}));
  EXPECT_EQ(status.steps[1].status, "error");
  EXPECT_EQ(status.containers.size(), 1u);
  EXPECT_FALSE(ran({"run", "-d", "--restart", "unless-stopped", "--name", "harvoke-shop-app"}));
  // rfind with position 0 can match at the start of the line and nowhere else, so a result of 0
  // means that the line begins with this text.
  EXPECT_EQ(environment_log::EnvironmentLog::tail(1).front().rfind("✕ Start database: ", 0), 0u);
}

// The setup of a server-database project re-creates the app container ("Sync app container"):
// profiling is restored once, after it, so the container that stays has its configuration.
TEST_F(EnvironmentTest, ProfilingIsRestoredOnceOnTheAppContainerThatStays) {
  everything_runs();
  // The marker file written after this one says that profiling was on before the start; together
  // the two files give the start something to restore.
  project_dir_.write("bootstrap/app.php",
                     "<?php\nreturn Application::configure(basePath: dirname(__DIR__))\n    ->create();\n");
  project_dir_.write(".harvoke/profiling-enabled", "1");
  auto project = shop(ProjectStack::Laravel, DatabaseType::Postgresql, CacheType::None, QueueType::None, false);
  project.path = project_dir_.path().string();

  const auto status = EnvironmentManager::start(project, false);
  ASSERT_EQ(status.status, ProjectStatus::Running) << status.message.value_or("");
  EXPECT_NE(std::find(step_names(status).begin(), step_names(status).end(), "Sync app container"),
            step_names(status).end());

  // The position of a call in this list serves as its time, so comparing indexes compares order.
  const auto calls = fakes_.args("docker");
  std::vector<std::size_t> app_runs;
  std::vector<std::size_t> config_writes;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& args = calls[i];
    if (args.size() > 1 && args[0] == "run" && std::find(args.begin(), args.end(), "harvoke-shop-app") != args.end()) {
      app_runs.push_back(i);
    }
    // The script is the last argument of its exec call, so looking at back() finds the
    // configuration write by a piece of its text.
    if (args.back().find("touch /usr/local/share/harvoke/enabled") != std::string::npos) config_writes.push_back(i);
  }
  // One run comes from "Start app" and one from "Sync app container". Exactly two are required,
  // which also makes app_runs[1] below a valid index.
  ASSERT_EQ(app_runs.size(), 2u);
  ASSERT_EQ(config_writes.size(), 1u);
  // A write between the two runs would go into the first container and be lost when that one is
  // replaced.
  EXPECT_GT(config_writes[0], app_runs[1]);
}

// Neither running containers nor a port are set up here, because the start ends before either
// would matter. The network step passes without a reply of its own.
TEST_F(EnvironmentTest, AnAppThatCannotStartFailsItsStepWithItsOwnText) {
  fakes_.on_regex("docker", R"(run -d .*--name harvoke-shop-app .*)", {.err = "image missing", .exit_code = 1});
  auto project = shop(ProjectStack::Javascript, DatabaseType::None, CacheType::None, QueueType::None, false);
  project.path = project_dir_.path().string();
  const auto status = EnvironmentManager::start(project, false);
  EXPECT_EQ(step_names(status), (std::vector<std::string>{"Create network", "Start app"}));
  EXPECT_TRUE(status.message->starts_with("Failed at Start app: ")) << *status.message;
}

// The caller's cancel ends the docker call a step waits on: that step did not fail, so the
// start is cut off, whichever kind of step it was, and the build log shows no failed step.
TEST_F(EnvironmentTest, AStartCancelledInAnyStepIsCutOffWithoutAFailedStep) {
  // Each answers its message, which a start cut off never gives.
  const auto start = [](const models::Project& project) {
    return EnvironmentManager::start(project, true).message.value_or("");
  };
  // In a whole start the next docker call would throw the cancel again and hide a hosts step
  // that took it for a failure; the stack's setup shows it.
  const auto javascript_setup = [](const models::Project& project) {
    // Calls the stack's setup directly with the project, with no later docker call of the whole
    // start behind it.
    const auto outcome = stacks::javascript::setup(project, true);
    // A failure comes before a hosts problem, and an empty string stands for neither. Whatever
    // comes back is shown if the cancel was not thrown.
    return outcome.failure.value_or(outcome.hosts_problem.value_or(""));
  };
  const auto laravel = [](DatabaseType database) {
    return shop(ProjectStack::Laravel, database, CacheType::File, QueueType::None, false);
  };
  const auto javascript = [](bool use_hosts) {
    return shop(ProjectStack::Javascript, DatabaseType::None, CacheType::None, QueueType::None, use_hosts);
  };
  struct Case {
    // Labels the case in the trace and has no part in the check. Which call is held is decided by
    // tool and held.
    std::string step;
    models::Project project;
    std::function<std::string(const models::Project&)> run;
    std::string tool;
    std::string held;  // the call the cancel ends: its arguments joined by spaces, whole
  };
  // In these patterns "." does not match a line break, and the whole argument text has to match.
  // The JavaScript app's run call therefore ends in [\s\S]*, which also accepts arguments that
  // span several lines.
  const std::vector<Case> cases{
      {"Create network", javascript(false), start, "docker", "network inspect .*"},
      {"Start database", laravel(DatabaseType::Postgresql), start, "docker", "run -d .*--name harvoke-shop-db .*"},
      {"Start app", javascript(false), start, "docker", R"(run -d .*--name harvoke-shop-app [\s\S]*)"},
      {"Start local proxy", javascript(true), start, "docker", "network connect .*"},
      {"Composer install", laravel(DatabaseType::Sqlite), start, "docker", "exec .* composer install .*"},
      {"Run migrations", laravel(DatabaseType::Sqlite), start, "docker", "exec .*artisan migrate:status.*"},
      {"Wait for dev server", javascript(false), start, "docker", "exec harvoke-shop-app .*"},
      {"Configure /etc/hosts", javascript(true), javascript_setup, "pkexec", ".*"},
  };
  everything_runs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    auto project = c.project;
    project.path = project_dir_.path().string();
    environment_log::EnvironmentLog::clear("Shop");
    // Declared before the thread and destroyed after it has been joined, so the gate is there for
    // as long as the held call may use it.
    testing::FakeGate gate;
    // Without this, held() could find a matching call from an earlier case, such as another run of
    // the app container, and the cancel would come before the step under test was reached.
    fakes_.clear_calls();
    fakes_.on_regex(c.tool, c.held, {.gate = gate.path()}, 1);

    process::Cancellation cancellation;
    // The polling loop reads this flag while the thread may be writing it, so it has to be atomic.
    // The variables thrown and answered are plain because they are read only after join().
    std::atomic<bool> ended = false;
    std::exception_ptr thrown;
    std::string answered;
    // The cancellation scope is opened on the thread that does the start, while cancel() is called
    // from the test's own thread. An exception that left the thread function would end the whole
    // program, so it is caught here and carried out in thrown.
    std::thread starting([&] {
      const process::CancellationScope scope(cancellation);
      try {
        answered = c.run(project);
      } catch (...) {
        thrown = std::current_exception();
      }
      // Set after success and after an exception alike, so that the wait below ends early when the
      // start finishes without reaching the held call.
      ended = true;
    });
    // Joins and matches the arguments in the form that Case::held describes, so it turns true once
    // the call to be cancelled has been recorded.
    const auto held = [&] {
      for (const auto& call : fakes_.calls()) {
        if (call.tool == c.tool && std::regex_match(text::join(call.args, " "), std::regex(c.held))) return true;
      }
      return false;
    };
    // Waits until the call is under way, with at most 2000 pauses of 5 ms, about 10 seconds. The
    // cancel follows in either case, so that join() can return even if the call never came.
    for (int i = 0; i < 2000 && !ended && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancellation.cancel();
    starting.join();

    // A start that answered instead of throwing is turned into an Error holding its answer. That
    // is not a Cancelled, so the check fails and the answer is printed.
    EXPECT_THROW(thrown ? std::rethrow_exception(thrown) : throw Error(answered), process::Cancelled)
        << "it answered: " << answered;
    // The log was cleared at the top of this round, so a line with the failure mark would come
    // from this case.
    for (const auto& line : environment_log::EnvironmentLog::tail(100)) EXPECT_FALSE(line.starts_with("✕")) << line;
  }
}

// Compares the whole serialized status, which fixes the key order and shows that an absent url and
// an absent step message are written as null. No docker reply is registered and no project path is
// set.
TEST_F(EnvironmentTest, StopAnswersOneStep) {
  auto project = shop(ProjectStack::Laravel, DatabaseType::Postgresql, CacheType::Redis, QueueType::Redis, true);
  const auto status = EnvironmentManager::stop(project);
  EXPECT_EQ(json_form::dump(Json(status)),
            R"({"project_id":"p-1","status":"stopped","health":"healthy","url":null,"containers":[],)"
            R"("message":"Environment stopped","steps":[{"name":"Stop","status":"done","message":null}]})");
}

// A stop that no engine answers says so in docker's words and keeps the route: the containers
// come back with the engine, and so does their domain.
TEST_F(EnvironmentTest, AStopTheEngineCannotAnswerKeepsTheRoute) {
  const std::string daemon_gone =
      "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?";
  // An empty argument list is a prefix of every docker call, so whichever one the stop makes first
  // fails with this text.
  fakes_.on("docker", {}, {.err = daemon_gone + "\n", .exit_code = 1});
  // The route is saved before the stop, so that its survival can be told from a route that never
  // existed.
  const proxy::Routes routes{{"shop.test", "harvoke-shop-app:8080"}};
  proxy::ProxyManager::save_routes(routes);
  auto project = shop(ProjectStack::Laravel, DatabaseType::Sqlite, CacheType::File, QueueType::None, true);
  project.path = project_dir_.path().string();

  // The reply ends in a line break and the expected message does not: docker's text is trimmed
  // before it becomes the error.
  EXPECT_EQ(error_of([&] { EnvironmentManager::stop(project); }), daemon_gone);
  EXPECT_EQ(proxy::ProxyManager::load_routes(), routes);
}

// The router joined the project's network for its route: it leaves once the route is gone, and
// only then can the network go. A network that still cannot go is said in the build log.
TEST_F(EnvironmentTest, AStopRemovesTheNetworkAfterTheRouterLeftIt) {
  everything_runs();
  containers_listed("harvoke-shop-app|img|Up 3 minutes|\n");
  // The second route belongs to another project. It has to survive the stop, and removing the
  // first must not clear the whole table.
  proxy::ProxyManager::save_routes({{"shop.test", "harvoke-shop-app:5173"}, {"blog.test", "harvoke-blog-app:8080"}});
  auto project = shop(ProjectStack::Javascript, DatabaseType::None, CacheType::None, QueueType::None, true);
  project.path = project_dir_.path().string();
  environment_log::EnvironmentLog::clear("Shop");
  EnvironmentManager::stop(project);

  const auto calls = fakes_.args("docker");
  // Answers calls.size() when no call has exactly these arguments.
  const auto index = [&](const Args& args) { return std::find(calls.begin(), calls.end(), args) - calls.begin(); };
  const auto removed_app = index({"rm", "-f", "harvoke-shop-app"});
  const auto reloaded = index({"exec", "harvoke-router", "nginx", "-s", "reload"});
  const auto left = index({"network", "disconnect", "harvoke-shop-net", "harvoke-router"});
  const auto removed_network = index({"network", "rm", "harvoke-shop-net"});
  EXPECT_LT(removed_app, reloaded);
  EXPECT_LT(reloaded, left);
  EXPECT_LT(left, removed_network);
  // Closes the chain of comparisons: the last index is below the size, so all four calls were
  // made, and the earlier checks put them in the order container, router reload, router's leave,
  // network.
  EXPECT_LT(removed_network, static_cast<long>(calls.size()));
  EXPECT_EQ(proxy::ProxyManager::load_routes(), (proxy::Routes{{"blog.test", "harvoke-blog-app:8080"}}));
  // Only the header that clear() wrote is there, so a stop that goes well adds no line to the
  // build log.
  EXPECT_EQ(environment_log::EnvironmentLog::tail(10), (std::vector<std::string>{"--- Building environment: Shop ---"}));

  const std::string in_use =
      "Error response from daemon: error while removing network: network harvoke-shop-net id 5c3e has active endpoints";
  // With the network still in use, the second stop does not throw; the failure is told in the log
  // alone, without the final line break of docker's text.
  fakes_.on("docker", {"network", "rm", "harvoke-shop-net"}, {.err = in_use + "\n", .exit_code = 1});
  EnvironmentManager::stop(project);
  EXPECT_EQ(environment_log::EnvironmentLog::tail(1),
            (std::vector<std::string>{"✕ Network harvoke-shop-net was not removed: " + in_use}));
}

// Files that the container wrote as another user are handed over while the container still exists,
// because the command runs inside it as root.
TEST_F(EnvironmentTest, ALaravelStopGivesContainerFilesBackToTheFolderOwnerFirst) {
  struct stat info {};
  // The ids are read from the folder itself, so the expected command is right for whichever user
  // runs the tests.
  ASSERT_EQ(::stat(project_dir_.path().c_str(), &info), 0);
  const std::string owner = std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
  everything_runs();
  containers_listed("harvoke-shop-app|img|Up 3 minutes|\n");
  auto project = shop(ProjectStack::Laravel, DatabaseType::Sqlite, CacheType::File, QueueType::None, false);
  project.path = project_dir_.path().string();
  EnvironmentManager::stop(project);

  const auto calls = fakes_.args("docker");
  // This selection is used twice: it takes entries owned by user 33 or by root, either directories
  // or files with a single hard link, and -xdev keeps find on one filesystem. The first pass gives
  // the owner access and leaves out symbolic links, while the second changes ownership, with -h
  // acting on a link and not on its target.
  const std::string made = "find . -xdev \\( -user 33 -o -user 0 \\) \\( -type d -o -links 1 \\) ";
  const Args hand_back{"exec", "-u", "root", "harvoke-shop-app", "sh", "-c",
                       "cd /var/www/html && " + made + "! -type l -exec chmod u+rwX {} + ; " + made +
                           "-exec chown -h " + owner + " {} +"};
  const auto given = std::find(calls.begin(), calls.end(), hand_back);
  const auto removed = std::find(calls.begin(), calls.end(), Args{"rm", "-f", "harvoke-shop-app"});
  // Has to stop the test first: if the hand-back is missing, given is the end iterator and says
  // nothing about order.
  ASSERT_NE(given, calls.end());
  EXPECT_LT(given, removed);

  // A Node project's container already wrote as the owner.
  fakes_.clear_calls();
  // Just the stack changes. The listing still shows a running app, so the missing exec is due to
  // the stack and not to an absent container.
  project.stack = ProjectStack::Javascript;
  EnvironmentManager::stop(project);
  for (const auto& args : fakes_.args("docker")) EXPECT_NE(args.front(), "exec") << text::join(args, " ");
}

// Cases that need fresh fake rules each: a home and hosts file, and one FakeTools per case.
class EnvironmentCaseTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
  testing::ScopedBrewLocations no_brew_;
  testing::ScopedHostsFile hosts_;
};

// Each row is one listing plus one port answer. The services that should run come from the project
// record and not from the listing, so a container that is missing altogether is reported like one
// that has exited.
TEST_F(EnvironmentCaseTest, StatusOutcomes) {
  struct Case {
    std::string name;
    std::string listing;  // the engine's status texts say what runs
    // docker port can print one line per address: the IPv4 and IPv6 lines of the "database and
    // broker down" case both name 49200 and give one url.
    std::string port_output;
    ProjectStatus status;
    models::EnvironmentHealth health;
    std::optional<std::string> url;
    std::optional<std::string> message;
  };
  using models::EnvironmentHealth;
  const std::string app = "harvoke-shop-app|img|Up 3 minutes|127.0.0.1:49200->8080/tcp\n";
  // A paused database reads "Up 3 minutes (Paused)". It begins with "Up" and counts as running, so
  // this pair keeps the project healthy.
  const std::string services = "harvoke-shop-db|mysql:8|Up 3 minutes (Paused)|\n"
                               "harvoke-shop-rabbitmq|rabbit|Up 2 minutes|\n";
  // In "database and broker down" the listing has no line for rabbitmq, yet the message names it
  // next to db. In the last case the listing shows port 49200 while docker port prints nothing,
  // and the url is absent: here the address comes from the port query.
  const std::vector<Case> cases{
      {"nothing exists", "", "", ProjectStatus::Stopped, EnvironmentHealth::Healthy, std::nullopt, std::nullopt},
      {"leftovers after an engine restart",
       "harvoke-shop-app|img|Exited (137) 5 minutes ago|\nharvoke-shop-db|pg|Exited (0) 5 minutes ago|\n", "",
       ProjectStatus::Error, EnvironmentHealth::Healthy, std::nullopt,
       "Containers stopped unexpectedly (for example after a Docker restart). Try Rebuild."},
      {"an app just created", "harvoke-shop-app|img|Created|\n", "", ProjectStatus::Error, EnvironmentHealth::Healthy,
       std::nullopt, "Containers stopped unexpectedly (for example after a Docker restart). Try Rebuild."},
      {"healthy and paused count as running", app + services, "0.0.0.0:49200\n", ProjectStatus::Running,
       EnvironmentHealth::Healthy, "http://localhost:49200", std::nullopt},
      {"a broker the engine keeps restarting is down",
       app + "harvoke-shop-db|mysql:8|Up 3 minutes|\nharvoke-shop-rabbitmq|rabbit|Restarting (1) 2 seconds ago|\n",
       "127.0.0.1:49200\n", ProjectStatus::Running, EnvironmentHealth::Degraded, "http://localhost:49200",
       "App is running, but rabbitmq is stopped. Rebuild the environment to recover."},
      {"database and broker down", app + "harvoke-shop-db|mysql:8|Exited (1) 1 second ago|\n",
       "127.0.0.1:49200\n[::]:49200\n", ProjectStatus::Running, EnvironmentHealth::Degraded, "http://localhost:49200",
       "App is running, but db, rabbitmq is stopped. Rebuild the environment to recover."},
      {"port query prints nothing", app + services, "", ProjectStatus::Running, EnvironmentHealth::Healthy,
       std::nullopt, std::nullopt},
  };
  // MySQL and RabbitMQ need containers and the file cache does not, so db and rabbitmq are the
  // names that can appear in a Degraded message.
  const auto project = shop(ProjectStack::Laravel, DatabaseType::Mysql, CacheType::File, QueueType::Rabbitmq, false);
  for (const auto& c : cases) {
    testing::FakeTools fakes{"docker"};
    fakes.on("docker", {"ps", "-a", "--filter", "name=harvoke-shop", "--format", kListFormat}, {.out = c.listing});
    fakes.on("docker", {"port", "harvoke-shop-app", "8080"}, {.out = c.port_output});
    const auto status = EnvironmentManager::status(project);
    EXPECT_EQ(status.status, c.status) << c.name;
    EXPECT_EQ(status.health, c.health) << c.name;
    EXPECT_EQ(status.url, c.url) << c.name;
    EXPECT_EQ(status.message, c.message) << c.name;
    // Steps belong to a start or a stop; a plain status read leaves the list empty.
    EXPECT_TRUE(status.steps.empty());
    // The listing answers every running check; no container is inspected after it.
    for (const auto& call : fakes.args("docker")) EXPECT_NE(call.front(), "inspect") << c.name;
  }
}

// A process that ends at once is restarted by the engine again and again: the listing says
// "Restarting" while the engine waits, and "Up" for the moments it runs in between. Neither is a
// running app, whichever status read meets it, and the reason is the app's last log line.
TEST_F(EnvironmentCaseTest, AnAppTheEngineKeepsRestartingIsNoRunningApp) {
  struct Case {
    std::string name;
    std::string app_line;
    std::string run_details;  // docker inspect's restarting flag, restart count, exit code, address
    ProjectStatus status;
    std::optional<std::string> message;
  };
  // Taken from the log reply below: its timestamps are cut off, and the final line is empty after
  // that, so the line before it, "> node -e 0", is the last one with text.
  const std::string restarting = "The app keeps restarting. Its last log line: > node -e 0";
  // While the app is up, two things together mark a restart loop: an uptime still told in seconds
  // and a restart count above zero. "Up 12 seconds" with count 1 is an error, "Up 2 seconds" with
  // count 0 is running, and "Up 3 minutes" with count 1 is running as well.
  const std::vector<Case> cases{
      {"waiting to be restarted", "Restarting (0) 4 seconds ago|", "true 5 0 \n", ProjectStatus::Error, restarting},
      {"up for a moment between restarts", "Up Less than a second|127.0.0.1:49200->5173/tcp",
       "false 5 0 172.18.0.3 \n", ProjectStatus::Error, restarting},
      {"up for seconds after a restart", "Up 12 seconds|127.0.0.1:49200->5173/tcp", "false 1 0 172.18.0.3 \n",
       ProjectStatus::Error, restarting},
      {"just started, never restarted", "Up 2 seconds|127.0.0.1:49200->5173/tcp", "false 0 0 172.18.0.3 \n",
       ProjectStatus::Running, std::nullopt},
      {"restarted once, up for minutes since", "Up 3 minutes|127.0.0.1:49200->5173/tcp", "false 1 0 172.18.0.3 \n",
       ProjectStatus::Running, std::nullopt},
  };
  const auto project = shop(ProjectStack::Javascript, DatabaseType::None, CacheType::None, QueueType::None, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeTools fakes{"docker"};
    const std::string listing = "harvoke-shop-app|node:22-bookworm|" + c.app_line + "\n";
    // The bare {"ps"} matches both the listing filtered by project and the listing of all
    // containers, so both status reads further down see the same line.
    fakes.on("docker", {"ps"}, {.out = listing});
    fakes.on("docker", {"port", "harvoke-shop-app", "5173"}, {.out = "127.0.0.1:49200\n"});
    fakes.on("docker", {"inspect", "-f", kRunDetailsFormat, "harvoke-shop-app"}, {.out = c.run_details});
    // What docker logs --timestamps writes of npm running a script that ends at once.
    fakes.on("docker", {"logs", "--tail", "100", "--timestamps", "harvoke-shop-app"},
             {.out = "2026-12-18T09:20:40.100000000Z \n"
                     "2026-12-18T09:20:40.100000001Z > build\n"
                     "2026-12-18T09:20:40.100000002Z > node -e 0\n"
                     "2026-12-18T09:20:40.100000003Z \n"});
    const auto own = EnvironmentManager::status(project);
    EXPECT_EQ(own.status, c.status);
    EXPECT_EQ(own.message, c.message);
    // A port is published and docker port answers, yet an app in a restart loop is given no
    // address.
    if (c.status == ProjectStatus::Error) {
      EXPECT_EQ(own.url, std::nullopt);
    }
    // Compares every serialized field of the two ways to read a status, not just the ones checked
    // above.
    EXPECT_EQ(Json(EnvironmentManager::status(project, docker::DockerManager::list_harvoke_containers())), Json(own));
  }

  // Without a line of output the reason is said alone.
  testing::FakeTools fakes{"docker"};
  // No inspect or logs reply is registered for this set of fakes, so there is no log line to
  // quote. "Restarting" in the listing is enough for the verdict.
  fakes.on("docker", {"ps"}, {.out = "harvoke-shop-app|node:22-bookworm|Restarting (1) 1 second ago|\n"});
  EXPECT_EQ(EnvironmentManager::status(project).message, "The app keeps restarting.");
}

// The engine answers the listing and "docker port" alike, so a status read from one listing of
// every Harvoke container equals the project's own check, address included.
TEST_F(EnvironmentCaseTest, StatusFromOneListingOfAllContainersAnswersAsTheProjectsOwnCheck) {
  struct Case {
    std::string name;
    ProjectStack stack;
    bool use_hosts;
    std::string listing;  // the project's own lines; other projects' and the router's are added
    FakeReply port;       // docker port for the app's container port
  };
  const std::string services = "harvoke-shop-db|mysql:8|Up 3 minutes|\n";
  const std::vector<Case> cases{
      {"none", ProjectStack::Laravel, false, "", {.err = "Error: No such container: harvoke-shop-app\n", .exit_code = 1}},
      {"stopped", ProjectStack::Laravel, false,
       "harvoke-shop-app|img|Exited (137) 5 minutes ago|\nharvoke-shop-db|mysql:8|Exited (0) 5 minutes ago|\n",
       {.err = "Error: No public port '8080/tcp' published for harvoke-shop-app\n", .exit_code = 1}},
      {"running on loopback", ProjectStack::Laravel, false,
       "harvoke-shop-app|img|Up 3 minutes|127.0.0.1:49200->8080/tcp\n" + services, {.out = "127.0.0.1:49200\n"}},
      {"running on both stacks", ProjectStack::Laravel, false,
       "harvoke-shop-app|img|Up 3 minutes|0.0.0.0:49201->8080/tcp, :::49201->8080/tcp\n" + services,
       {.out = "0.0.0.0:49201\n:::49201\n"}},
      {"running, other ports too", ProjectStack::Javascript, false,
       "harvoke-shop-app|node|Up 1 second|3000/tcp, [::]:49202->5173/tcp\n", {.out = "[::]:49202\n"}},
      {"running, port not published", ProjectStack::Laravel, false,
       "harvoke-shop-app|img|Up 3 minutes|8080/tcp\n" + services,
       {.err = "Error: No public port '8080/tcp' published for harvoke-shop-app\n", .exit_code = 1}},
      {"running under its domain", ProjectStack::Laravel, true,
       "harvoke-shop-app|img|Up 3 minutes|127.0.0.1:49203->8080/tcp\n" + services, {.out = "127.0.0.1:49203\n"}},
      {"degraded", ProjectStack::Laravel, false,
       "harvoke-shop-app|img|Up 3 minutes|127.0.0.1:49204->8080/tcp\nharvoke-shop-db|mysql:8|Exited (1) 1 second ago|\n",
       {.out = "127.0.0.1:49204\n"}},
  };
  // The domain's entry is there for all cases, so use_hosts alone decides which of them may answer
  // with the domain.
  hosts_.set_content("127.0.0.1\tlocalhost\n127.0.0.1\tshop.test\n");
  // harvoke-shopping-app begins with the same letters as this project's containers. Selecting by
  // that bare prefix would count a neighbour's app as Shop's, most visibly in the "none" case.
  const std::string others = "harvoke-router|nginx:alpine|Up 1 hour|0.0.0.0:80->80/tcp\n"
                             "harvoke-shopping-app|img|Up 1 hour|127.0.0.1:49300->8080/tcp\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeTools fakes{"docker"};
    fakes.on("docker", {"ps"}, {.out = others + c.listing});
    // The rule leaves out the container port, so it answers for 8080 and 5173 alike.
    fakes.on("docker", {"port", "harvoke-shop-app"}, c.port);
    auto project = shop(c.stack, DatabaseType::Mysql, CacheType::File, QueueType::Database, c.use_hosts);
    // The project's own check runs first and its calls are then dropped, so the call checks below
    // see just the read from the shared listing.
    const auto own = EnvironmentManager::status(project);
    fakes.clear_calls();
    const auto from_listing = EnvironmentManager::status(project, docker::DockerManager::list_harvoke_containers());
    EXPECT_EQ(Json(from_listing), Json(own));
    // One listing; only an app up for seconds is asked whether the engine restarted it.
    for (const auto& call : fakes.args("docker")) {
      if (call.front() != "ps") {
        EXPECT_EQ(call, (Args{"inspect", "-f", kRunDetailsFormat, "harvoke-shop-app"}));
      }
    }
    EXPECT_EQ(fakes.args("docker").front().front(), "ps");
  }
}

// The SQL travels on standard input, with its byte count as an argument, and the password travels
// in the environment. The recorded script is then run locally to show that it starts the client
// only when all the bytes have arrived.
TEST_F(EnvironmentCaseTest, SqlReachesTheClientWholeOnItsInputWithThePasswordOnlyInDockersEnvironment) {
  struct Case {
    DatabaseType database;
    // Adds -x for psql. The MySQL case sets it too, and its client arguments show no change.
    bool expanded;
    // Named to docker with -e and no value, which makes docker take the value from its own
    // environment and keeps it out of the argument list.
    std::string variable;
    Args client;
  };
  const std::vector<Case> cases{
      {DatabaseType::Postgresql, false, "PGPASSWORD",
       {"psql", "-U", "harvoke", "-d", "shop", "-P", "pager=off", "-v", "ON_ERROR_STOP=1"}},
      {DatabaseType::Postgresql, true, "PGPASSWORD",
       {"psql", "-U", "harvoke", "-d", "shop", "-x", "-P", "pager=off", "-v", "ON_ERROR_STOP=1"}},
      {DatabaseType::Mysql, true, "MYSQL_PWD", {"mysql", "--default-character-set=utf8mb4", "-u", "harvoke", "shop"}},
      {DatabaseType::Mariadb, false, "MYSQL_PWD",
       {"mariadb", "--default-character-set=utf8mb4", "-u", "harvoke", "shop"}},
  };
  // Longer than any argument may be, with text a shell would expand and a line that once ended
  // a here-document: the client reads it all as it is.
  const std::string sql = "select '$HOME' `id`, 'Zoë 日本';\nHARVOKE_SQL\nselect '" + std::string(140000, 'x') + "'";
  for (const auto& c : cases) {
    testing::FakeTools fakes{"docker"};
    fakes.record_env({"PGPASSWORD", "MYSQL_PWD"});
    fakes.on("docker", {"inspect", "-f", "{{.State.Running}}", "harvoke-shop-db"}, {.out = "true\n"});
    // Exit code 3 and text on both streams show that a failing client is passed on as a result and
    // not thrown.
    fakes.on("docker", {"exec"}, {.out = "1 row\n", .err = "notice", .exit_code = 3});
    const auto project = shop(ProjectStack::Laravel, c.database, CacheType::None, QueueType::None, false);
    const auto result = EnvironmentManager::exec_command(project, sql, CommandTarget::Db, c.expanded);

    const auto calls = fakes.calls();
    ASSERT_FALSE(calls.empty());
    const auto& exec = calls.back();
    // Index 7 is read just below, so the call has to be at least that long.
    ASSERT_GT(exec.args.size(), 7u);
    const std::string sent = sql + "\n";
    // The script at index 7 is copied from the call itself, since its effect is tested further
    // down. After it come the shell's $0 and the number of bytes to expect, which counts the line
    // break added to the SQL.
    Args expected{"exec", "-i", "-e", c.variable, "harvoke-shop-db", "sh", "-c", exec.args[7], "sh",
                  std::to_string(sent.size())};
    expected.insert(expected.end(), c.client.begin(), c.client.end());
    EXPECT_EQ(exec.args, expected);
    EXPECT_EQ(exec.input, sent);

    // As the container runs it: the client reads the whole text, and a text cut short on its way
    // never reaches it.
    testing::TempDir bin;
    const auto client = bin.write(c.client.front(), "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\necho\ncat\n");
    ::chmod(client.c_str(), 0755);
    // Index 6 is "-c", so this takes the script and all that follows it, with the local /bin/sh in
    // place of the container's.
    process::Command in_container{"/bin/sh", Args(exec.args.begin() + 6, exec.args.end()), {}};
    in_container.set_env("PATH", bin.path().string() + ":/usr/bin:/bin");
    std::string arguments;
    // Starts at the second element because "$@" does not hold the program's own name.
    for (auto arg = c.client.begin() + 1; arg != c.client.end(); ++arg) arguments += "[" + *arg + "]";
    EXPECT_EQ(process::run(in_container, process::Input{sent, true}).stdout_bytes, arguments + "\n" + sent);
    // One byte fewer than announced is sent. The script answers with 125 and its own message, and
    // the empty output shows that the client did not run.
    const auto cut = process::run(in_container, process::Input{sent.substr(0, sent.size() - 1)});
    EXPECT_EQ(cut.exit_code, 125);
    EXPECT_EQ(cut.stdout_bytes, "");
    EXPECT_EQ(cut.stderr_bytes, "Only " + std::to_string(sent.size() - 1) + " of " + std::to_string(sent.size()) +
                                    " bytes arrived, so nothing ran.\n");
    EXPECT_EQ(exec.env.at(c.variable), "mulvox");
    // Checks all recorded calls, including the inspect before the exec, for the password in their
    // arguments.
    for (const auto& call : calls) {
      for (const auto& arg : call.args) EXPECT_EQ(arg.find("mulvox"), std::string::npos) << arg;
    }
    // The result repeats the SQL as the caller gave it, without the line break added for the
    // client.
    EXPECT_EQ(result.command, sql);
    EXPECT_EQ(result.container, "harvoke-shop-db");
    EXPECT_EQ(result.stdout_text, "1 row\n");
    EXPECT_EQ(result.stderr_text, "notice");
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_FALSE(result.success);
  }
}

// A call's streams are its command's alone: the script's own jobs write nothing there, and none
// outlives it to be reaped by the container's first process (a PostgreSQL server takes such an
// orphan for a crashed backend). A client whose input closes while it runs is interrupted. Under
// dash, the /bin/sh of most images, and bash; each case several times, since its jobs race.
TEST_F(EnvironmentTest, ContainerScriptsLeaveTheStreamsToTheirWorkAndNothingBehind) {
  everything_runs();
  fakes_.on("docker", {"exec"}, {});
  struct Case {
    std::string name;
    CommandTarget target;
    std::string text;
    std::string client;  // the stand-in psql's script
    int exit_code;
    std::string stdout_bytes;
  };
  // A signal to the first process closes the input, as ending docker would.
  const std::string close_input = "kill -USR1 \"$FIRST_PROCESS_PID\"; ";
  // A process ended by a signal is reported as 128 plus the signal's number, so an interrupted
  // client gives 130. The client uses exec to become sleep, so that no shell is left between it
  // and the signal, and the 10 seconds are there to be cut short.
  const std::vector<Case> cases{
      {"a command that succeeds", CommandTarget::App, "echo made", "", 0, "made\n"},
      {"SQL that succeeds", CommandTarget::Db, "select 1", "cat >/dev/null; echo '1 row'", 0, "1 row\n"},
      {"a client whose input closes while it runs", CommandTarget::Db, "select pg_sleep(10)",
       close_input + "exec sleep 10", 128 + SIGINT, ""},
  };
  const auto project = shop(ProjectStack::Laravel, DatabaseType::Postgresql, CacheType::None, QueueType::None, false);
  for (const auto& c : cases) {
    fakes_.clear_calls();
    EnvironmentManager::exec_command(project, c.text, c.target, false);
    auto exec = fakes_.calls().back();
    // The arguments before "-c" belong to docker and the container's shell. From here on they can
    // be given to a local shell unchanged.
    const auto script = std::find(exec.args.begin(), exec.args.end(), "-c");
    ASSERT_NE(script, exec.args.end()) << text::join(exec.args, " ");
    Args args(script, exec.args.end());
    // The app script's last argument is the folder inside the container, which need not exist on
    // this machine, so the project folder takes its place.
    if (c.target == CommandTarget::App) args.back() = project_dir_.path().string();  // the work folder
    testing::TempDir bin;
    std::filesystem::permissions(bin.write("psql", "#!/bin/sh\n" + c.client + "\n"),
                                 std::filesystem::perms::owner_all);
    for (const std::string shell : {"dash", "bash"}) {
      // The macro names a program that takes the shell and its arguments and plays the container's
      // first process; the closing-input case signals it through FIRST_PROCESS_PID.
      process::Command in_container{HARVOKE_FIRST_PROCESS, args, {}};
      in_container.args.insert(in_container.args.begin(), shell);
      in_container.set_env("PATH", bin.path().string() + ":/usr/bin:/bin");
      // HasFailure() looks at the whole test, so after one failed check no further rounds run, for
      // this shell or for later cases, and the output stays short.
      for (int round = 0; round < 10 && !HasFailure(); ++round) {
        const auto run = process::run(in_container, process::Input{exec.input});
        EXPECT_EQ(run.stderr_bytes, "") << c.name << " under " << shell;
        EXPECT_EQ(run.stdout_bytes, c.stdout_bytes) << c.name << " under " << shell;
        EXPECT_EQ(run.exit_code, c.exit_code) << c.name << " under " << shell;
      }
    }
  }
}

TEST_F(EnvironmentTest, SqlThatCannotBeRunNamesWhy) {
  // The database has to count as running, or the call would be refused before docker is started
  // with the password.
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", "harvoke-shop-db"}, {.out = "true\n"});
  // A password longer than a variable may be: the system refuses to start docker with it.
  db::Database::open().set_setting(dev_settings::kDbPasswordKey, std::string(200000, 'p'));
  const auto mysql = shop(ProjectStack::Laravel, DatabaseType::Mysql, CacheType::None, QueueType::None, false);
  const std::string message =
      error_of([&] { EnvironmentManager::exec_command(mysql, "select 1", CommandTarget::Db, false); });
  // Linux limits a single argument or environment string to 128 KiB on common page sizes. 200000
  // bytes exceed that, and the system's own text for the error ends the message.
  EXPECT_EQ(message, "Failed to run SQL in database container: could not start docker: Argument list too long");
}

// Refusals that follow from the project record are told apart from those that follow from the
// container's state, and each has its own wording.
TEST_F(EnvironmentTest, ConsoleRefusals) {
  const auto sqlite = shop(ProjectStack::Laravel, DatabaseType::Sqlite, CacheType::None, QueueType::None, false);
  const auto none = shop(ProjectStack::Laravel, DatabaseType::None, CacheType::None, QueueType::None, false);
  const auto pg = shop(ProjectStack::Laravel, DatabaseType::Postgresql, CacheType::None, QueueType::None, false);
  // A failing plain inspect means that the container does not exist. The queue container below
  // does exist and answers "false", which leads to the "is not running" wording.
  fakes_.on("docker", {"inspect", "harvoke-shop-app"}, {.exit_code = 1});
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", "harvoke-shop-queue-1"}, {.out = "false\n"});
  // The database container is reported as running, so the SQLite and no-database refusals can only
  // come from the project record.
  fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", "harvoke-shop-db"}, {.out = "true\n"});
  struct Case {
    std::function<void()> call;
    std::string error;
  };
  const std::vector<Case> cases{
      {[&] { EnvironmentManager::exec_command(sqlite, "select 1", CommandTarget::Db, false); },
       "SQLite has no database container. Use the App console instead."},
      {[&] { EnvironmentManager::exec_command(none, "select 1", CommandTarget::Db, false); },
       "This project has no database configured."},
      {[&] { EnvironmentManager::exec_command(pg, "ls", CommandTarget::App, false); },
       "Container harvoke-shop-app does not exist. Start the environment first."},
      {[&] { EnvironmentManager::exec_command(pg, "ls", CommandTarget::Queue, false); },
       "Container harvoke-shop-queue-1 is not running."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.call), c.error);
  EXPECT_FALSE(ran({"exec"})) << "nothing runs in a container after a refusal";
}

// The command is sent as input and just its length stands among the arguments, next to the stack's
// work folder: /var/www/html for Laravel and /app for JavaScript.
TEST_F(EnvironmentTest, ShellCommandsRunInTheStacksFolderWithTheirTextOnStandardInput) {
  everything_runs();
  fakes_.on("docker", {"exec"}, {.out = "ok"});
  const auto laravel = shop(ProjectStack::Laravel, DatabaseType::None, CacheType::None, QueueType::None, false);
  const auto js = shop(ProjectStack::Javascript, DatabaseType::None, CacheType::None, QueueType::None, false);
  EnvironmentManager::exec_command(laravel, "php artisan about", CommandTarget::Queue, false);
  // Longer than any single argument may be: it never stands in one.
  const std::string long_command = "echo " + std::string(200'000, 'x');
  EXPECT_EQ(EnvironmentManager::exec_command(js, long_command, CommandTarget::App, false).stdout_text, "ok");
  std::vector<Args> execs;
  // Taken by value because the script is erased from the copy.
  for (auto args : fakes_.args("docker")) {
    if (args.front() != "exec") continue;
    ASSERT_EQ(args.size(), 9u) << text::join(args, " ");
    args.erase(args.begin() + 5);  // the script that reads the command
    execs.push_back(args);
  }
  // The numbers are byte counts: "php artisan about" has 17, and "echo " plus 200000 letters has
  // 200005. Unlike SQL, a shell command gets no line break added.
  EXPECT_EQ(execs, (std::vector<Args>{{"exec", "-i", "harvoke-shop-queue-1", "sh", "-c", "sh", "17", "/var/www/html"},
                                      {"exec", "-i", "harvoke-shop-app", "sh", "-c", "sh", "200005", "/app"}}));

  fakes_.clear_calls();
  // The length is passed because building the string from the literal alone would stop at the NUL
  // and leave just "ls".
  const std::string with_nul("ls\0rm -rf storage", 18);
  EXPECT_EQ(error_of([&] { EnvironmentManager::exec_command(laravel, with_nul, CommandTarget::App, false); }),
            "command holds a NUL byte");
  // The refusal comes before any exec, so not even the part before the NUL is run.
  EXPECT_FALSE(ran({"exec"}));
}

TEST_F(EnvironmentTest, LogsOfAStoppedAppAreEmptyAndBlankLinesAreSkipped) {
  const auto js = shop(ProjectStack::Javascript, DatabaseType::None, CacheType::None, QueueType::None, false);
  // Nothing is reported as running yet, so the answer is empty and docker logs is not called at
  // all.
  EXPECT_TRUE(EnvironmentManager::get_logs(js, 100).empty());
  EXPECT_FALSE(ran({"logs"}));

  everything_runs();
  // The carriage return after "ready" is dropped and the empty line gives no entry, while a line
  // of two spaces is kept as it is. The "warn" on the error stream gives no entry, so three
  // remain.
  fakes_.on("docker", {"logs", "--tail", "50", "harvoke-shop-app"}, {.out = "ready\r\n\n  \nlistening\n", .err = "warn"});
  const auto entries = EnvironmentManager::get_logs(js, 50);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, "ready");
  EXPECT_EQ(entries[1].message, "  ");
  EXPECT_EQ(entries[2].message, "listening");
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.container, "dev-server");
    // The entries of one read share a single timestamp.
    EXPECT_EQ(entry.timestamp, entries[0].timestamp);
  }
}

TEST_F(EnvironmentTest, LaravelLogsReadTheNewestLogFile) {
  everything_runs();
  // The text for a missing log file is ordinary output of the script, so it comes back as one
  // entry and not as an error.
  fakes_.on("docker", {"exec", "harvoke-shop-app", "sh", "-c"}, {.out = "No Laravel log file found yet.\n"});
  const auto laravel = shop(ProjectStack::Laravel, DatabaseType::None, CacheType::None, QueueType::None, false);
  const auto entries = EnvironmentManager::get_logs(laravel, 20);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].container, "laravel");
  EXPECT_EQ(entries[0].message, "No Laravel log file found yet.");
  // The script is the last argument of the last docker call. The limit of 20 given to get_logs has
  // to turn up in it as tail's line count.
  const auto script = fakes_.args("docker").back().back();
  EXPECT_NE(script.find("storage/logs/laravel.log"), std::string::npos);
  EXPECT_NE(script.find("tail -n 20"), std::string::npos);
}

TEST_F(EnvironmentTest, DockerLogsPutTheErrorStreamAfterTheOutput) {
  fakes_.on("docker", {"inspect", "gone"}, {.exit_code = 1});
  EXPECT_EQ(error_of([] { EnvironmentManager::get_docker_logs("gone", 10); }), "Container gone does not exist.");
  fakes_.on("docker", {"logs", "--tail", "10", "c"}, {.out = "one\ntwo\n", .err = "  oops \n"});
  // The output keeps its own final line break, then another break and the trimmed error text
  // follow: "one\ntwo\n" and "  oops \n" give "one\ntwo\n\noops".
  EXPECT_EQ(EnvironmentManager::get_docker_logs("c", 10), "one\ntwo\n\noops");
}

TEST_F(EnvironmentTest, AppUrlIsLeftAloneWhenTheContainerAlreadyHasIt) {
  auto project = shop(ProjectStack::Laravel, DatabaseType::None, CacheType::None, QueueType::None, true);
  project.path = project_dir_.path().string();
  everything_runs();
  hosts_.set_content("127.0.0.1\tshop.test\n");
  // printenv ends its value with a line break, so the comparison has to ignore it. This variable
  // and ASSET_URL both match, and so nothing needs to change.
  fakes_.on("docker", {"exec", "harvoke-shop-app", "printenv", "APP_URL"}, {.out = "http://shop.test\n"});
  fakes_.on("docker", {"exec", "harvoke-shop-app", "printenv", "ASSET_URL"}, {.out = "http://shop.test\n"});
  EnvironmentManager::apply_app_url(project);
  // A new address would need a new container, so a missing run call shows that the present one was
  // kept.
  EXPECT_FALSE(ran({"run"}));

  // A JavaScript project has no address to apply.
  fakes_.clear_calls();
  project.stack = ProjectStack::Javascript;
  EnvironmentManager::apply_app_url(project);
  // Looks at the calls of all faked tools, so neither docker nor pkexec was used.
  EXPECT_TRUE(fakes_.calls().empty());
}

}  // namespace
}  // namespace harvoke::environment
