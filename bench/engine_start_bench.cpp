// How long an environment takes to start on the private engine of the engine tests, beside the
// floor: the same containers started by plain docker commands and waited for with the images'
// own readiness checks, no Harvoke in between; and how long a stop takes beside `docker rm -f`. Run it through the engine script, which starts
// the engine and builds the stand-in images:
//
//   BUILD_DIR=build tests/engine/run-engine-tests.sh build/bench/engine_start_bench
//
// For each case and state it prints our wall time, the floor's, their ratio, how many docker
// processes we spawned (counted by a logging docker put first on PATH) and the three slowest
// steps of the build, told apart by the docker call that opens each step. HARVOKE_BENCH_CALLS=1
// also prints every docker call of each start with the time until the next one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "docker.h"
#include "environment.h"
#include "environment_log.h"
#include "support/brew_locations.h"
#include "support/engine.h"
#include "support/temp_dir.h"
#include "text.h"
#include "uuid.h"

namespace fs = std::filesystem;
using namespace harvoke;
using Clock = std::chrono::steady_clock;
using docker::DockerManager;
using environment::EnvironmentManager;
namespace support = harvoke::testing;
using support::engine::FixtureCopy;

namespace {

// An odd number gives the median a true middle: of five sorted times it takes the third.
constexpr int kStatusRuns = 5;
// The floor can notice readiness up to about this much late, plus the time of the check itself.
constexpr auto kPollPause = std::chrono::milliseconds(50);
constexpr auto kReadyLimit = std::chrono::seconds(120);

double seconds_since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

// Seconds since the epoch, the same scale as the times in the docker log. A steady_clock value has
// another origin and could not be set against them.
double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- The logging docker: one line per docker process we start, "<epoch seconds> <args>" ----

class DockerLog {
 public:
  // Writes a bash script named docker that logs the time and arguments, then runs the real one.
  // Newlines in the arguments become spaces, so that a call stays on one line of the log. The exec
  // replaces the shell, so output and exit code are those of docker itself.
  DockerLog(const fs::path& bin, const fs::path& file, const std::string& real_docker) : file_(file) {
    const fs::path wrapper = bin / "docker";
    std::ofstream(wrapper) << "#!/bin/bash\nline=\"$EPOCHREALTIME $*\"\nprintf '%s\\n' \"${line//$'\\n'/ }\" >> "
                           << text::shell_quote(file.string()) << "\nexec " << text::shell_quote(real_docker)
                           << " \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
  }
  // Empties the log without removing it. Timed operations call this first, so that calls()
  // afterwards returns theirs alone; the wrapper opens the file anew for each append and carries
  // on from the empty file.
  void clear() const { std::ofstream(file_, std::ios::trunc); }

  struct Call {
    double at;
    std::string args;
  };
  // Splits at the first space: "1700000000.250000 ps -a" becomes the time 1700000000.25 and the
  // arguments "ps -a". Lines without a space are skipped, and a log that does not exist gives an
  // empty list.
  std::vector<Call> calls() const {
    std::vector<Call> found;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;
      found.push_back({std::atof(line.substr(0, space).c_str()), line.substr(space + 1)});
    }
    return found;
  }

 private:
  fs::path file_;
};

// ---- Step times: each step begins at the docker call that opens it ----

struct StepMarker {
  std::vector<std::string> patterns;  // matched one after the other; "{p}" is the project prefix
  // With -1 the step begins one call before the match, for steps that make another call ahead of
  // the one that can be recognised. With 1 it begins on the call after the match.
  int shift = 0;                       // the step begins this many calls from the last match
};

// A step without docker calls of its own ("Update .env") has no marker: it takes no time here.
const std::map<std::string, StepMarker> kMarkers{
    {"Create network", {{"^network inspect "}, 0}},
    {"Start database", {{"^inspect {p}-db$"}, 0}},
    {"Start cache", {{"^inspect {p}-redis$"}, 0}},
    {"Start app", {{"^inspect -f \\{\\{\\.State\\.Running\\}\\} {p}-app$"}, 0}},
    {"Provision database", {{"^exec .*{p}-db sh -c"}, 0}},
    {"Sync app container", {{"^inspect -f \\{\\{\\.State\\.Running\\}\\} {p}-app$"}, 0}},
    {"Wait for app", {{"^run .*--name {p}-app ", "^port {p}-app 8080$"}, 1}},
    {"Install PHP extensions", {{"^exec -u root {p}-app sh -c install-php-extensions"}, -1}},
    {"Composer install", {{"^exec {p}-app sh -c cd /var/www/html && composer install"}, -1}},
    {"Generate key", {{"^exec {p}-app sh -c cd /var/www/html && php artisan key:generate"}, -1}},
    {"Run migrations", {{"^exec {p}-app sh -c cd /var/www/html && sh -c 'if php artisan migrate:status"}, -1}},
    {"Install Node", {{"^inspect {p}-node$"}, 0}},
    {"Start queue", {{"^exec {p}-app sh -c cd /var/www/html && php artisan migrate --force$"}, -1}},
    {"Wait for dev server", {{"^run .*--name {p}-app ", "^port {p}-app 5173$"}, 1}},
};

struct StepTime {
  std::string name;
  double seconds;
};

// The steps' times from the calls of one start; stops at the first step whose call is not found.
std::vector<StepTime> step_times(const std::vector<models::WorkflowStep>& steps, const std::vector<DockerLog::Call>& calls,
                                 const std::string& prefix, double end) {
  // The prefix goes into a regular expression, where a bare dot would match any character; "a.b"
  // becomes "a\.b".
  const std::string escaped = std::regex_replace(prefix, std::regex("\\."), "\\.");
  std::vector<std::pair<std::string, std::size_t>> begins;  // step, index of its first call
  // Where the search for the next step starts. Steps are looked for in the order they ran, which
  // keeps apart two steps that open with the same call, such as "Start app" and "Sync app
  // container".
  std::size_t from = 0;
  for (const auto& step : steps) {
    const auto marker = kMarkers.find(step.name);
    // An unmarked step is passed over without moving the search. If it did make docker calls,
    // their time counts towards the marked step before it.
    if (marker == kMarkers.end()) continue;
    std::optional<std::size_t> match;
    for (const auto& pattern : marker->second.patterns) {
      const std::regex wanted(text::replace_all(pattern, "{p}", escaped));
      // The first pattern searches from the end of the previous step, and a further one from just
      // after the last match. For "Wait for app", a run at call 10 and a port at call 14 give a
      // match of 14, and the shift of 1 makes the step begin at call 15.
      std::size_t index = match ? *match + 1 : from;
      while (index < calls.size() && !std::regex_search(calls[index].args, wanted)) ++index;
      if (index >= calls.size()) {
        match.reset();
        break;
      }
      match = index;
    }
    // Stops instead of skipping the step: without its position, the steps after it might be
    // matched to the wrong calls. The shorter result tells slowest_steps that something was not
    // found.
    if (!match) break;
    const std::size_t begin = static_cast<std::size_t>(static_cast<long>(*match) + marker->second.shift);
    begins.emplace_back(step.name, begin);
    from = begin + 1;
  }
  // The listing that ends a start belongs to no step.
  for (std::size_t index = calls.size(); index > 0; --index) {
    // Searches from the back for the last listing and moves the end to its time, so that the final
    // step is not charged for it. If there is no listing, the end given by the caller stands.
    if (calls[index - 1].args.starts_with("ps -a ")) {
      end = calls[index - 1].at;
      break;
    }
  }
  std::vector<StepTime> times;
  for (std::size_t i = 0; i < begins.size(); ++i) {
    // A step lasts until the next one begins, and the last until the end. Begins at 10.0 and 12.5
    // with an end of 13.0 give 2.5 and 0.5 seconds.
    const double until = i + 1 < begins.size() ? calls[begins[i + 1].second].at : end;
    times.push_back({begins[i].first, until - calls[begins[i].second].at});
  }
  return times;
}

std::string slowest_steps(std::vector<StepTime> times, const std::vector<models::WorkflowStep>& steps) {
  // The number of steps that step_times could have found. It returns fewer when it stopped early,
  // and then the line says that some steps are missing.
  const auto marked = static_cast<std::size_t>(
      std::count_if(steps.begin(), steps.end(), [](const auto& step) { return kMarkers.contains(step.name); }));
  const bool all_found = times.size() == marked;
  // Sorts the function's own copy, slowest first, so the caller's order is untouched.
  std::sort(times.begin(), times.end(), [](const auto& a, const auto& b) { return a.seconds > b.seconds; });
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < times.size() && i < 3; ++i) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", times[i].seconds);
    shown.push_back(times[i].name + " " + seconds);
  }
  std::string line = text::join(shown, ", ");
  if (!all_found) line += " (some steps not told apart)";
  return line;
}

// ---- The floor: plain docker commands ----

class Floor {
 public:
  explicit Floor(std::string docker) : docker_(std::move(docker)) {}

  // The variables are set for the docker client process and not for the container. They reach a
  // container when the arguments also hold "-e NAME" without a value, which tells docker to take
  // it from its own environment.
  process::Output run(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ++calls_;
    process::Command command{docker_, std::move(args), {}};
    for (const auto& [name, value] : env) command.set_env(name, value);
    return process::run(command);
  }
  void must(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // Joined before args is moved into run, because the error message needs the text afterwards.
    const auto joined = text::join(args, " ");
    const auto output = run(std::move(args), env);
    if (!output.success()) throw std::runtime_error("floor: docker " + joined + " failed: " + output.stderr_text());
  }
  // Polls `ready` until it holds.
  static void wait(const std::string& what, const std::function<bool()>& ready) {
    const auto begin = Clock::now();
    while (!ready()) {
      // The limit is looked at between checks, so a check that hangs is not cut short. The
      // exception leaves the current case, and run_case catches it.
      if (Clock::now() - begin > kReadyLimit) throw std::runtime_error("floor: " + what + " never became ready");
      std::this_thread::sleep_for(kPollPause);
    }
  }
  void wait_exec(const std::string& container, std::vector<std::string> check) {
    // Turns the check into "exec <container> <check>" on the function's own copy. Ready means exit
    // code 0, since docker exec passes on the exit code of the command it ran.
    check.insert(check.begin(), {"exec", container});
    wait(container, [&] { return run(check).success(); });
  }
  void wait_http(const std::string& container, uint16_t container_port) {
    const std::string published = run({"port", container, std::to_string(container_port)}).stdout_text();
    const auto port = static_cast<uint16_t>(std::atoi(published.substr(published.rfind(':') + 1).c_str()));
    wait(container, [&] {
      try {
        // Any HTTP status counts as ready, even an error page, because it shows that the server
        // answers. A failed connection arrives as an exception and means try again.
        return support::engine::http_get(port, "localhost").status > 0;
      } catch (const std::exception&) {
        return false;
      }
    });
  }
  int calls() const { return calls_; }
  void reset_calls() { calls_ = 0; }

 private:
  std::string docker_;
  int calls_ = 0;
};

// ---- Cases ----

struct Case {
  std::string label;
  std::string fixture;
  models::ProjectStack stack;
  models::DatabaseType database;
  models::CacheType cache;
  models::QueueType queue;
  std::vector<models::QueueWorkerConfig> workers;
};

const Case kCases[] = {
    {"Laravel + PostgreSQL + Redis queue, two workers", "laravel-app", models::ProjectStack::Laravel,
     models::DatabaseType::Postgresql, models::CacheType::Redis, models::QueueType::Redis,
     {{"default"}, {"emails"}}},
    {"Laravel + SQLite + database queue", "laravel-app", models::ProjectStack::Laravel, models::DatabaseType::Sqlite,
     models::CacheType::File, models::QueueType::Database, {{"default"}}},
    {"Node project", "node-app", models::ProjectStack::Javascript, models::DatabaseType::None, models::CacheType::None,
     models::QueueType::None, {}},
};

// The floor's containers of one case: created, waited for, stopped and removed by plain docker.
class FloorEnvironment {
 public:
  // The random part keeps names apart from those of other runs. Containers, network and volume all
  // start with this prefix, and the status listing filters by it.
  FloorEnvironment(Floor& floor, const Case& test_case, const fs::path& folder)
      : floor_(floor), case_(test_case), folder_(folder.string()),
        prefix_("floor-" + uuid::new_v4().substr(0, 8)) {}

  bool laravel() const { return case_.stack == models::ProjectStack::Laravel; }
  bool postgres() const { return case_.database == models::DatabaseType::Postgresql; }
  // One redis container serves both uses, so it is needed as soon as either the queue or the cache
  // asks for it.
  bool redis() const { return case_.queue == models::QueueType::Redis || case_.cache == models::CacheType::Redis; }

  // Must give the same names as start(), because stop and removal work from this list. Workers
  // count from 1: a PostgreSQL and Redis case with two of them gives db, redis, app, queue-1 and
  // queue-2.
  std::vector<std::string> containers() const {
    std::vector<std::string> names;
    if (postgres()) names.push_back(prefix_ + "-db");
    if (redis()) names.push_back(prefix_ + "-redis");
    names.push_back(prefix_ + "-app");
    for (std::size_t n = 1; n <= case_.workers.size(); ++n) names.push_back(prefix_ + "-queue-" + std::to_string(n));
    return names;
  }

  // Network (unless it is there), every container, then the readiness checks.
  void start(bool with_network) {
    // The network outlives remove_containers, so later starts pass false. Creating it a second
    // time would fail, and must() turns a failure into an exception.
    if (with_network) floor_.must({"network", "create", network()});
    if (postgres()) {
      // The password is named without a value and handed over through the client's environment,
      // which keeps it out of the arguments that must() prints on failure. The data lies in a
      // named volume that rm -f leaves in place, so later starts find a filled database.
      floor_.must({"run", "-d", "--name", prefix_ + "-db", "--network", network(), "-v", prefix_ + "-db-data:/var/lib/postgresql/data",
                   "-e", "POSTGRES_USER=harvoke", "-e", "POSTGRES_PASSWORD", "-e", "POSTGRES_DB=floor",
                   "pgvector/pgvector:pg16"},
                  {{"POSTGRES_PASSWORD", "mulvox"}});
    }
    if (redis()) floor_.must({"run", "-d", "--name", prefix_ + "-redis", "--network", network(), "redis:7-alpine"});
    if (laravel()) {
      // Host port 0 lets the engine pick a free one, so the floor cannot collide with a port
      // already in use. wait_http asks for the chosen port later.
      floor_.must(laravel_run({"-p", "127.0.0.1:0:8080", "serversideup/php:8.3-fpm-nginx"}, prefix_ + "-app"));
      for (std::size_t n = 1; n <= case_.workers.size(); ++n) {
        // The exec makes php take the place of the shell, so the signal from docker stop reaches
        // the worker directly.
        const std::string worker = "exec php artisan queue:work " + std::string(redis() ? "redis" : "database") +
                                   " --queue=" + case_.workers[n - 1].queues + " --tries=3 --sleep=1 --timeout=300 -v";
        floor_.must(laravel_run({"--restart", "unless-stopped", "--user", "root", "-w", "/var/www/html", "--entrypoint",
                                 "sh", "serversideup/php:8.3-cli", "-c", worker},
                                prefix_ + "-queue-" + std::to_string(n)));
      }
    } else {
      floor_.must({"run", "-d", "--restart", "unless-stopped", "--name", prefix_ + "-app", "--network", network(), "-v",
                   folder_ + ":/app", "-w", "/app", "-p", "127.0.0.1:0:5173", "node:22-bookworm", "sh", "-lc",
                   "set -e\nnpm install\nnpm run dev -- --host 0.0.0.0 --port 5173"});
    }
    wait_ready();
  }

  // The checks run one after the other, which costs little more than the slowest service, as the
  // others go on starting meanwhile. Queue workers are not waited for.
  void wait_ready() {
    if (postgres()) floor_.wait_exec(prefix_ + "-db", {"pg_isready", "-U", "harvoke"});
    if (redis()) floor_.wait_exec(prefix_ + "-redis", {"redis-cli", "ping"});
    floor_.wait_http(prefix_ + "-app", laravel() ? 8080 : 5173);
  }

  // What a status needs: one listing.
  void status() { floor_.must({"ps", "-a", "--filter", "name=" + prefix_, "--format", "{{.Names}}|{{.Status}}"}); }

  void stop(int timeout) {
    auto args = std::vector<std::string>{"stop", "-t", std::to_string(timeout)};
    for (const auto& name : containers()) args.push_back(name);
    floor_.run(args);
  }
  void remove_containers() {
    auto args = std::vector<std::string>{"rm", "-f"};
    for (const auto& name : containers()) args.push_back(name);
    floor_.run(args);
  }
  // Containers go first, because docker refuses to remove a network or volume that is still in
  // use. Failures are ignored throughout: after a start that broke off halfway, some of these
  // objects do not exist.
  void remove_all() {
    remove_containers();
    floor_.run({"network", "rm", network()});
    floor_.run({"volume", "rm", "-f", prefix_ + "-db-data"});
  }

 private:
  std::string network() const { return prefix_ + "-net"; }
  std::vector<std::string> laravel_run(const std::vector<std::string>& tail, const std::string& name) const {
    std::vector<std::string> args{"run", "-d", "--name", name, "--network", network(), "-v", folder_ + ":/var/www/html"};
    const std::vector<std::string> env =
        postgres() ? std::vector<std::string>{"DB_CONNECTION=pgsql", "DB_HOST=" + prefix_ + "-db", "DB_DATABASE=floor",
                                              "DB_USERNAME=harvoke", "DB_PASSWORD=mulvox"}
                   : std::vector<std::string>{"DB_CONNECTION=sqlite"};
    for (const auto& entry : env) args.insert(args.end(), {"-e", entry});
    if (redis()) args.insert(args.end(), {"-e", "REDIS_HOST=" + prefix_ + "-redis", "-e", "QUEUE_CONNECTION=redis"});
    // The tail comes last because it holds the image and its command. Docker reads whatever
    // follows the image name as the command, so the -e options have to stand before it.
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  }

  Floor& floor_;
  // Refers to the caller's case without copying it; the cases live in kCases for the whole run.
  const Case& case_;
  std::string folder_;
  std::string prefix_;
};

// ---- Measuring ----

struct Row {
  explicit Row(std::string name) : state(std::move(name)) {}
  std::string state;
  double ours = 0;
  double floor = 0;
  std::size_t docker_calls = 0;
  std::string steps;
};

// Every docker call of one start with the time until the next one began.
void print_calls(const std::string& state, const std::vector<DockerLog::Call>& calls, double end) {
  std::printf("  calls of the %s start:\n", state.c_str());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const double until = i + 1 < calls.size() ? calls[i + 1].at : end;
    // Cuts the arguments at 150 characters so that long shell commands do not flood the output.
    std::printf("    %6.3f %.150s\n", until - calls[i].at, calls[i].args.c_str());
  }
}

// Sorts its own copy and needs at least one value. With an even count it takes the upper of the
// two middle ones.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_rows(const std::string& label, const std::vector<Row>& rows) {
  std::printf("\n%s\n  %-8s %9s %9s %7s %7s  %s\n", label.c_str(), "state", "ours s", "floor s", "ratio", "docker",
              "slowest steps (s)");
  for (const auto& row : rows) {
    // The ratio is ours over the floor, so 3.0 s against 1.5 s prints 2.0x. A row without a floor
    // time prints 0.0x instead of dividing by zero.
    std::printf("  %-8s %9.3f %9.3f %6.1fx %7zu  %s\n", row.state.c_str(), row.ours, row.floor,
                row.floor > 0 ? row.ours / row.floor : 0.0, row.docker_calls, row.steps.c_str());
  }
  // Shows the finished case at once, even when the output goes to a pipe and would otherwise be
  // buffered.
  std::fflush(stdout);
}

class Bench {
 public:
  Bench(const DockerLog& log, Floor& floor) : log_(log), floor_(floor) {}

  void run_case(const Case& test_case) {
    FixtureCopy app(test_case.fixture);
    auto project = support::engine::project_on("Bench", app.path(), test_case.stack);
    project.database = test_case.database;
    project.cache = test_case.cache;
    project.queue = test_case.queue;
    if (!test_case.workers.empty()) project.queue_workers = test_case.workers;
    // Both sides mount the same fixture copy and ours runs first, so the floor works on the folder
    // as our starts left it.
    FloorEnvironment floor_env(floor_, test_case, app.path());
    // The measuring methods address these rows by index, so the order is fixed: 0 cold, 1 warm, 2
    // running, 3 status, 4 stop.
    std::vector<Row> rows{Row("cold"), Row("warm"), Row("running"), Row("status"), Row("stop")};
    // A failure ends this case alone: its message and the last log lines are printed, the removal
    // below still runs, and main goes on to the next case.
    try {
      measure_ours(project, rows);
      measure_floor(floor_env, rows);
      print_rows(test_case.label, rows);
    } catch (const std::exception& error) {
      std::printf("\n%s\n  failed: %s\n", test_case.label.c_str(), error.what());
      for (const auto& line : environment_log::EnvironmentLog::tail(30)) std::printf("    %s\n", line.c_str());
    }
    support::engine::remove_from_engine(project);
    floor_env.remove_all();
  }

 private:
  // One start, timed, with its docker calls and step times.
  void timed_start(const models::Project& project, Row& row) {
    log_.clear();
    environment_log::EnvironmentLog::clear(project.name);
    const auto begin = Clock::now();
    const auto started = EnvironmentManager::start(project, false);
    // The duration comes from the steady clock, which clock adjustments cannot disturb. The wall
    // time taken next is needed to close the last step on the scale of the docker log.
    row.ours = seconds_since(begin);
    const double end = wall_now();
    // A start that did not reach Running must not appear as a time, so it ends the case with the
    // message from the manager.
    if (started.status != models::ProjectStatus::Running) {
      throw std::runtime_error(row.state + " start failed: " + started.message.value_or(""));
    }
    const auto calls = log_.calls();
    row.docker_calls = calls.size();
    if (std::getenv("HARVOKE_BENCH_CALLS") != nullptr) print_calls(row.state, calls, end);
    row.steps = slowest_steps(step_times(started.steps, calls, DockerManager::prefix(project), end), started.steps);
  }

  // The order matters, as every state is set up by what ran before it. The rows are therefore
  // filled out of sequence: cold, running, status, warm and then stop.
  void measure_ours(const models::Project& project, std::vector<Row>& rows) {
    Row prime("prime");
    timed_start(project, prime);  // migrates and seeds; the volume stays after the stop
    EnvironmentManager::stop(project);

    timed_start(project, rows[0]);
    // There is no stop in between, so this start meets the environment that the cold start left
    // running.
    timed_start(project, rows[2]);

    std::vector<double> times;
    for (int run = 0; run < kStatusRuns; ++run) {
      // Cleared in every round, so the count read after the loop is that of one status and not the
      // sum of five.
      log_.clear();
      const auto begin = Clock::now();
      const auto status = EnvironmentManager::status(project);
      times.push_back(seconds_since(begin));
      if (status.status != models::ProjectStatus::Running) throw std::runtime_error("status does not say running");
    }
    rows[3].ours = median(times);
    rows[3].docker_calls = log_.calls().size();

    // Plain docker stop keeps the stopped containers, which is the state the warm row is about.
    // The floor calls the real docker directly, so this call does not enter the log.
    auto stop = std::vector<std::string>{"stop", "-t", "5"};
    for (const auto& name : support::engine::engine_objects(project).containers) stop.push_back(name);
    floor_.run(stop);
    timed_start(project, rows[1]);
    measure_stop(project, rows[4]);
  }

  // Our stop of the running environment, beside `docker rm -f` of the same containers started
  // again, which ends them without waiting for anything.
  void measure_stop(const models::Project& project, Row& row) {
    log_.clear();
    auto begin = Clock::now();
    EnvironmentManager::stop(project);
    row.ours = seconds_since(begin);
    row.docker_calls = log_.calls().size();

    // A throwaway row: the stop just measured ended the environment, and the removal below needs
    // it running again. Its times are not printed.
    Row again("again");
    timed_start(project, again);
    auto remove = std::vector<std::string>{"rm", "-f"};
    // The names are collected before the clock starts, so that asking for them does not count as
    // removal time.
    for (const auto& name : support::engine::engine_objects(project).containers) remove.push_back(name);
    begin = Clock::now();
    floor_.run(remove);
    row.floor = seconds_since(begin);
    EnvironmentManager::stop(project);
  }

  // Fills the floor of four rows; the one for stop is set in measure_stop. As on our side, a first
  // start outside the timing prepares the volume, and removing the containers then gives the cold
  // state.
  void measure_floor(FloorEnvironment& env, std::vector<Row>& rows) {
    env.start(true);  // the first start of the database fills its volume
    env.remove_containers();

    auto begin = Clock::now();
    env.start(false);
    rows[0].floor = seconds_since(begin);

    // Nothing has to be started when the containers already run, so the floor is the readiness
    // checks alone.
    begin = Clock::now();
    env.wait_ready();
    rows[2].floor = seconds_since(begin);

    std::vector<double> times;
    for (int run = 0; run < kStatusRuns; ++run) {
      begin = Clock::now();
      env.status();
      times.push_back(seconds_since(begin));
    }
    rows[3].floor = median(times);

    // Stopping happens before the clock starts. What is timed is removing the stopped containers,
    // creating them again and waiting until they are ready.
    env.stop(5);
    begin = Clock::now();
    env.remove_containers();
    env.start(false);
    rows[1].floor = seconds_since(begin);
  }

  const DockerLog& log_;
  Floor& floor_;
};

}  // namespace

int main() {
  // Returns 0, so a run without the test engine counts as skipped and not as failed.
  if (std::getenv("DOCKER_HOST") == nullptr) {
    std::printf("engine_start_bench needs the test engine: run it through tests/engine/run-engine-tests.sh\n");
    return 0;
  }
  // Must happen before the wrapper's folder is put on PATH. Afterwards the search would find the
  // wrapper, which would then exec itself without end.
  const auto real_docker = process::find_program("docker");
  if (!real_docker) {
    std::printf("docker is not installed\n");
    return 1;
  }
  support::TempHome home;
  support::ScopedBrewLocations no_brew;
  const fs::path bin = home.home() / "bin";
  fs::create_directories(bin);
  const DockerLog log(bin, home.home() / "docker-calls.log", *real_docker);
  // With the folder in front, a docker started by name reaches the wrapper first and is counted.
  support::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  // Gets the full path of the real docker, so its commands bypass the wrapper and neither pay for
  // it nor add to our count.
  Floor floor(*real_docker);

  std::printf("Environment start on the test engine; floor = plain docker run and the images' own checks.\n"
              "cold: no containers, volumes present; warm: containers stopped; running: started again;\n"
              "status: median of %d; stop: of the running environment.\n"
              "Floor of warm: rm and run again; of running: the checks; of status: one listing;\n"
              "of stop: docker rm -f of the same containers.\n",
              kStatusRuns);
  Bench bench(log, floor);
  for (const auto& test_case : kCases) bench.run_case(test_case);
  return 0;
}
