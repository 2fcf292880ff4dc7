#include "queue_manager.h"

#include "env_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "process.h"
#include "support/brew_locations.h"
#include "support/error_of.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"
#include "text.h"

namespace harvoke::queue_manager {
namespace {

using models::DatabaseType;
using models::QueueType;
using testing::Args;
using testing::error_of;
using testing::FakeReply;

// The fixture's project is called "My Shop". Container names carry it as "my-shop", while the
// database clients are given "my_shop".
const std::string kDb = "harvoke-my-shop-db";
const std::string kApp = "harvoke-my-shop-app";
const std::string kRedis = "harvoke-my-shop-redis";
// Succeeds when a queue:work process exists. The second grep drops the line of the first one,
// whose own arguments contain the text searched for. The fixture compares this string exactly,
// both to answer the check and to filter it out.
const std::string kProcessCheck = "ps -ef 2>/dev/null | grep -F 'artisan queue:work' | grep -v grep >/dev/null";
// Mixes the characters a shell treats specially: both kinds of quote, a semicolon, two forms of
// command substitution and a closing backslash. If quoting breaks, the `touch` could run, so tests
// look for its file afterwards.
const std::string kHostile = "it's; touch /tmp/harvoke-owned $(id) `id` \"q\" \\";

// Numbers start at 1. The container without a number, "harvoke-my-shop-queue", is a separate older
// form that some tests name in full.
std::string worker(uint32_t number) { return "harvoke-my-shop-queue-" + std::to_string(number); }

// Lets plain SQL be used inside a pattern: "COUNT(*)" becomes "COUNT\(\*\)", which matches those
// characters and not a group.
std::string regex_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The SQL a recorded client call carried: the here-document's body, or the SQLite reader's last word.
std::string sql_of(const Args& args) {
  const std::string& script = args.back();
  const std::string heredoc = "<<'HARVOKE_SQL'\n";
  if (const auto at = script.find(heredoc); at != std::string::npos) {
    // The end marker is searched from the back and the length counted from the end of the opening
    // marker, so line breaks within the SQL are kept and the one before the end marker is left
    // out.
    return script.substr(at + heredoc.size(), script.rfind("\nHARVOKE_SQL") - at - heredoc.size());
  }
  const std::string file = "'database/database.sqlite' '";
  // The file name occurs twice in the script, but only in the php call is it followed by another
  // quoted word; in the `-f` test a bracket follows. This works for the default database path
  // only.
  const auto start = script.rfind(file) + file.size();
  // Undoes the shell quoting, in which a single quote is written as '\'' inside a quoted word.
  return text::replace_all(script.substr(start, script.rfind("'; fi") - start), "'\\''", "'");
}

// Runs a shell script on this machine with `bin` first on PATH, from `folder` in place of the
// container's code folder.
process::Output run_script(std::string script, const std::filesystem::path& bin, const std::filesystem::path& folder) {
  // The temporary folder takes the place of the container's code folder, so relative paths in the
  // script resolve to files the test created.
  script = text::replace_all(script, "cd /var/www/html", "cd " + text::shell_quote(folder.string()));
  process::Command command{"/bin/sh", {"-c", script}, {}};
  command.set_env("PATH", bin.string() + ":/usr/bin:/bin");
  return process::run(command);
}

// Runs a shell command that `docker exec -i` took to the app container the way that container
// would, with `bin` first on PATH and `folder` as the container's folder.
process::Output run_in_folder(const testing::FakeCall& call, const std::filesystem::path& bin,
                              const std::filesystem::path& folder) {
  // exec -i CONTAINER sh -c SCRIPT sh BYTES FOLDER
  process::Command command{"/bin/sh", {"-c", call.args.at(5), "sh", call.args.at(7), folder.string()}, {}};
  command.set_env("PATH", bin.string() + ":/usr/bin:/bin");
  // The recorded byte count goes to the script as an argument and the recorded input to its
  // standard input. The two have to match, since the script refuses to run a command that arrives
  // incomplete.
  return process::run(command, process::Input{call.input, true});
}

// A stand-in program that appends each argument as "[arg]", a line break and its standard
// input to `log`, then prints `answer`.
void stand_in(const testing::TempDir& bin, const std::string& name, const std::filesystem::path& log,
              const std::string& answer) {
  // The log's path is pasted into a script, so it has to be quoted like any other shell word.
  const std::string quoted_log = text::shell_quote(log.string());
  // Brackets around each argument make word boundaries visible: one argument "a b" is logged as [a
  // b], two as [a][b]. The log is appended to, so several calls appear in the order they ran.
  bin.write(name, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> " + quoted_log + "\necho >> " +
                      quoted_log + "\ncat >> " + quoted_log + "\nprintf '%s\\n' " + text::shell_quote(answer) + "\n");
  // The shell finds a program on PATH only if it may be executed.
  std::filesystem::permissions(bin.path() / name, std::filesystem::perms::owner_all);
}

// Starts each test with a Postgresql project that keeps its jobs in the database and has its own
// empty folder, with no container running. Tests change `shop_` directly; nothing is stored,
// because the functions under test take the project as an argument.
class QueueManagerTest : public ::testing::Test {
 protected:
  QueueManagerTest() {
    // The fake then keeps these two variables with each call, which lets a test check the password
    // a database client receives.
    fakes_.record_env({"PGPASSWORD", "MYSQL_PWD"});
    shop_.name = "My Shop";
    // The folder is real, so a .env file that a test writes there is read as the project's own.
    shop_.path = folder_.path().string();
    shop_.database = DatabaseType::Postgresql;
    shop_.queue = QueueType::Database;
    // A file cache means that Redis is needed only when the queue itself uses it; the Redis status
    // test relies on that.
    shop_.cache = models::CacheType::File;
  }

  // An inspection without a registered answer does not print "true", so containers not named here
  // count as stopped.
  void runs(const std::string& name) { fakes_.on("docker", {"inspect", "-f", "{{.State.Running}}", name}, {.out = "true\n"}); }
  // A container that runs but whose queue:work process is not (yet) there.
  void idles(const std::string& name) {
    runs(name);
    // Exit code 1 is what the closing grep gives when no line matches, so the container runs but
    // no worker process is seen in it.
    fakes_.on("docker", {"exec", name, "sh", "-c", kProcessCheck}, {.exit_code = 1});
  }
  // Answers the database client calls whose SQL contains `fragment`.
  void on_sql(const std::string& fragment, const FakeReply& reply) {
    // The class [\s\S] is used because a dot does not match line breaks, and the SQL sits on its
    // own lines within the script.
    fakes_.on_regex("docker", "exec ([\\s\\S]*) sh -c [\\s\\S]*" + regex_escape(fragment) + "[\\s\\S]*", reply);
  }
  void set_workers(std::vector<std::string> queues) {
    shop_.queue_workers.clear();
    // The list was taken by value, so its strings can be moved into the project.
    for (auto& queue : queues) shop_.queue_workers.push_back({std::move(queue)});
  }
  std::vector<Args> execs() const {
    std::vector<Args> found;
    for (const auto& args : fakes_.args("docker")) {
      // Process checks are left out because they depend on the workers, not on the query or
      // command a test looks at.
      if (args.at(0) == "exec" && args.back() != kProcessCheck) found.push_back(args);
    }
    return found;
  }
  std::vector<std::string> sqls() const {
    std::vector<std::string> found;
    // Reads each remaining exec as a database client call, so this suits only tests in which no
    // other kind of exec is sent.
    for (const auto& args : execs()) found.push_back(sql_of(args));
    return found;
  }

  // FakeTools is alive for the whole test. A test that builds a second one sends its later docker
  // calls there, and none of the answers registered here carry over.
  testing::TempHome home_;
  testing::FakeTools fakes_{{"docker"}};
  testing::ScopedBrewLocations no_brew_;
  testing::TempDir folder_;
  models::Project shop_;
};

// ---- run_query ----

TEST_F(QueueManagerTest, QueryClientPerDatabase) {
  // Sqlite has no server, so the query runs through php in the app container. The file is tested
  // for first, and the path is the default one because the project has no .env entry for it.
  const std::string sqlite_script = "cd /var/www/html && if [ -f 'database/database.sqlite' ]; then php -r " +
                                    text::shell_quote(kSqliteReader) + " -- 'database/database.sqlite' 'SELECT 1;'; fi";
  // `-e` with a bare name makes docker pass on the variable from its own environment, so no value
  // shows among the arguments. The last field names that variable and is empty for Sqlite, which
  // needs no password.
  const std::vector<std::tuple<DatabaseType, Args, std::string>> cases{
      {DatabaseType::Postgresql,
       {"exec", "-e", "PGPASSWORD", kDb, "sh", "-c",
        "psql -U 'harvoke' -d 'my_shop' -At -F '\t' -P pager=off -v ON_ERROR_STOP=1 <<'HARVOKE_SQL'\nSELECT "
        "1;\nHARVOKE_SQL"},
       "PGPASSWORD"},
      {DatabaseType::Mysql,
       {"exec", "-e", "MYSQL_PWD", kDb, "sh", "-c", "mysql --default-character-set=utf8mb4 -u 'harvoke' -N -B 'my_shop' <<'HARVOKE_SQL'\nSELECT 1;\nHARVOKE_SQL"},
       "MYSQL_PWD"},
      {DatabaseType::Mariadb,
       {"exec", "-e", "MYSQL_PWD", kDb, "sh", "-c", "mariadb --default-character-set=utf8mb4 -u 'harvoke' -N -B 'my_shop' <<'HARVOKE_SQL'\nSELECT 1;\nHARVOKE_SQL"},
       "MYSQL_PWD"},
      {DatabaseType::Sqlite, {"exec", kApp, "sh", "-c", sqlite_script}, ""},
  };
  runs(kDb);
  runs(kApp);
  for (const auto& [database, expected, password_variable] : cases) {
    fakes_.clear_calls();
    shop_.database = database;
    EXPECT_EQ(run_query(shop_, "SELECT 1;"), "");
    // The call before it asks whether the container runs; the last one is the client itself.
    const auto call = fakes_.calls().back();
    EXPECT_EQ(call.args, expected);
    // The password only ever travels in the docker process's environment.
    if (!password_variable.empty()) {
      EXPECT_EQ(call.env.at(password_variable), "mulvox");
    }
    // Looks through all recorded docker calls, not just the client's, for the password as an
    // argument.
    for (const auto& args : fakes_.args("docker")) {
      EXPECT_EQ(std::find(args.begin(), args.end(), "mulvox"), args.end());
    }
  }
}

// The server scripts run here with stand-in clients: the separator is a real tab and the SQL
// reaches the client's standard input untouched; a line that would end the document is refused.
TEST_F(QueueManagerTest, ServerScriptsFeedTheSqlVerbatim) {
  // An unquoted here-document would replace the two command substitutions and $HOME and join the
  // lines at the backslash. The quoted end marker switches all of that off.
  const std::string sql = "SELECT '$(id)', `id`, \"$HOME\" \\\nFROM jobs;";
  runs(kDb);
  for (const auto database : {DatabaseType::Postgresql, DatabaseType::Mysql}) {
    shop_.database = database;
    run_query(shop_, sql);
  }
  const auto calls = execs();
  ASSERT_EQ(calls.size(), 2u);
  testing::TempDir bin;
  const auto log = bin.path() / "calls.log";
  stand_in(bin, "psql", log, "");
  stand_in(bin, "mysql", log, "");
  for (const auto& call : calls) run_script(call.back(), bin.path(), folder_.path());
  // After each argument line the SQL has to appear unchanged, followed by the one line break the
  // here-document adds.
  EXPECT_EQ(testing::read_file(log), "[-U][harvoke][-d][my_shop][-At][-F][\t][-P][pager=off][-v][ON_ERROR_STOP=1]\n" +
                                         sql + "\n[--default-character-set=utf8mb4][-u][harvoke][-N][-B][my_shop]\n" + sql + "\n");

  fakes_.clear_calls();
  // A line equal to the end marker would close the document early and the shell would run the rest
  // as commands. The query is therefore refused before anything is executed.
  EXPECT_EQ(error_of([&] { run_query(shop_, "SELECT 1;\nHARVOKE_SQL\nSELECT 2;"); }),
            "SQL must not contain a line holding only HARVOKE_SQL.");
  EXPECT_TRUE(execs().empty());
}

TEST_F(QueueManagerTest, QueryWithoutUsableDatabaseRunsNothing) {
  // Both containers run, so an empty answer can only come from the project's own settings.
  runs(kDb);
  runs(kApp);
  auto javascript = shop_;
  javascript.stack = models::ProjectStack::Javascript;
  auto no_database = shop_;
  no_database.database = DatabaseType::None;
  for (const auto& project : {javascript, no_database}) EXPECT_EQ(run_query(project, "SELECT 1;"), "");
  EXPECT_TRUE(execs().empty());
}

TEST_F(QueueManagerTest, QueryAnswers) {
  struct Case {
    DatabaseType database;
    FakeReply reply;
    std::string answer;  // or the error's message
  };
  // Output is passed on untouched, blanks and line break included. An error about a missing table
  // reads as an empty answer in each client's wording, as tables may not have been created yet.
  // Other errors are thrown with docker's error text trimmed.
  const std::vector<Case> cases{
      {DatabaseType::Postgresql, {.out = " 3\t4 \n"}, " 3\t4 \n"},
      {DatabaseType::Postgresql, {.err = "ERROR:  relation \"jobs\" does not exist\n", .exit_code = 3}, ""},
      {DatabaseType::Mysql, {.err = "ERROR 1146 (42S02): Table 'my_shop.jobs' doesn't exist\n", .exit_code = 1}, ""},
      {DatabaseType::Postgresql, {.err = "  FATAL:  password authentication failed\n", .exit_code = 2},
       "error: FATAL:  password authentication failed"},
      {DatabaseType::Sqlite, {.err = "SQLSTATE[HY000]: General error: 1 no such table: jobs\n", .exit_code = 1}, ""},
      {DatabaseType::Sqlite, {.err = "SQLSTATE[HY000]: General error: 5 database is locked\n", .exit_code = 1},
       "error: SQLSTATE[HY000]: General error: 5 database is locked"},
  };
  runs(kDb);
  runs(kApp);
  for (const auto& [database, reply, answer] : cases) {
    shop_.database = database;
    // The reply is valid for one call, so the next row gets its own and not this one.
    fakes_.on("docker", {"exec"}, reply, 1);
    std::string got;
    const std::string error = error_of([&] { got = run_query(shop_, "SELECT 1;"); });
    // error_of gives "(no error)" when nothing was thrown; the row then compares the query's
    // result instead of a message.
    EXPECT_EQ(error == "(no error)" ? got : "error: " + error, answer) << reply.err;
  }
}

TEST_F(QueueManagerTest, QueryOfAStoppedContainerIsEmpty) {
  // One database has its own container and the other is read through the app container, so both
  // ways of finding a stopped container are covered.
  for (const auto database : {DatabaseType::Postgresql, DatabaseType::Sqlite}) {
    shop_.database = database;
    EXPECT_EQ(run_query(shop_, "SELECT 1;"), "");
  }
  EXPECT_TRUE(execs().empty());
}

// The SQLite script run on this machine with a stand-in php: a hostile database path and the
// SQL each reach the reader as one argument after "--"; a missing file runs nothing and is not
// created. (The reader itself runs in the app image in the engine tests.)
TEST_F(QueueManagerTest, SqliteScriptHandsFileAndSqlToPhp) {
  shop_.database = DatabaseType::Sqlite;
  // The leading dash would make php take the path for an option if "--" did not come before it.
  const std::string file = "-data/" + kHostile + ".sqlite";
  // The rewrite helper writes the value so that it reads back the same, special characters
  // included.
  folder_.write(".env", env_file::rewrite("", {{"DB_DATABASE", file}}));
  runs(kApp);
  // The doubled quote is SQL's own way of writing one, and it has to survive the shell quoting
  // around it.
  const std::string sql = "SELECT 'it''s' FROM jobs;";
  run_query(shop_, sql);
  const std::string script = execs().at(0).back();

  testing::TempDir bin;
  const auto log = bin.path() / "calls.log";
  stand_in(bin, "php", log, "1\tmail");
  // The file does not exist yet, so the script's test fails and php is not started: no output, no
  // log and no new file.
  EXPECT_EQ(run_script(script, bin.path(), folder_.path()).stdout_bytes, "");
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / file));

  // The path contains further slashes from the special text, so more than one folder has to be
  // made.
  std::filesystem::create_directories((folder_.path() / file).parent_path());
  folder_.write(file, "");
  const auto output = run_script(script, bin.path(), folder_.path());
  EXPECT_EQ(output.stdout_bytes, "1\tmail\n");
  // File and SQL each show up in one pair of brackets, which proves that the shell did not split
  // or change them.
  EXPECT_EQ(testing::read_file(log), "[-r][" + std::string(kSqliteReader) + "][--][" + file + "][" + sql + "]\n");
}

// ---- status ----

TEST_F(QueueManagerTest, StatusRefusesProjectsWithoutQueue) {
  auto javascript = shop_;
  javascript.stack = models::ProjectStack::Javascript;
  auto no_queue = shop_;
  no_queue.queue = QueueType::None;
  for (const auto& project : {javascript, no_queue}) {
    // A Javascript project is refused even though its queue type is set, and a missing queue type
    // is refused for any stack.
    EXPECT_EQ(error_of([&] { QueueManager::status(project); }), "This project has no queue configured.");
  }
  // The refusal comes before docker is asked anything.
  EXPECT_TRUE(fakes_.calls().empty());
}

// One row of the status rules: how the workers and the job counts stand, and the numbers and
// message that must follow from them.
struct StatusCase {
  std::string name;
  std::vector<std::string> workers;  // the configured queues of each worker
  // The character at position i describes worker i + 1, so "wi" means that worker 1 works and
  // worker 2 runs without its process.
  std::string states;                // per worker: 'w' works, 'i' runs idle, '-' stopped
  bool legacy_works;
  std::array<uint32_t, 4> counts;    // pending, delayed, processing, stuck
  std::string unlistened;            // the DISTINCT queue answer
  uint32_t running, active;
  bool all_active;
  std::optional<std::string> message;
};

// A class of its own keeps the table of rows away from the plain fixture, whose other tests run
// once each.
class StatusMessageTest : public QueueManagerTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusMessageTest, WorkersCountsAndMessage) {
  const StatusCase& c = GetParam();
  runs(kDb);
  set_workers(c.workers);
  for (std::size_t i = 0; i < c.states.size(); ++i) {
    // For a working worker the process check gets no special answer; the fake then reports
    // success, which means the process was found.
    if (c.states[i] == 'w') runs(worker(i + 1));
    if (c.states[i] == 'i') idles(worker(i + 1));
  }
  if (c.legacy_works) runs("harvoke-my-shop-queue");
  const auto count = [](uint32_t value) { return FakeReply{.out = std::to_string(value) + "\n"}; };
  // Each pattern includes the part that tells its query from the others. The semicolon after "IS
  // NOT NULL" picks the processing count, while " AND" in the same place picks the stuck one.
  on_sql("COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at <=", count(c.counts[0]));
  on_sql("COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at >", count(c.counts[1]));
  on_sql("COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL;", count(c.counts[2]));
  on_sql("COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL AND", count(c.counts[3]));
  on_sql("COUNT(*) FROM failed_jobs;", count(4));
  // The answer holds one queue name per line.
  on_sql("SELECT DISTINCT queue", {.out = c.unlistened});

  const auto status = QueueManager::status(shop_);
  EXPECT_EQ(status.worker_running_count, c.running);
  EXPECT_EQ(status.worker_active_count, c.active);
  // One running worker is enough for `worker_running`, whereas `worker_active` needs all of them
  // to work: with "wi" the first is true and the second false.
  EXPECT_EQ(status.worker_running, c.running > 0);
  EXPECT_EQ(status.worker_active, c.all_active);
  EXPECT_EQ(status.message, c.message);
  EXPECT_EQ((std::array{status.pending_count, status.delayed_count, status.processing_count, status.stuck_count}),
            c.counts);
  EXPECT_EQ(status.failed_count, 4u);
}

// The rows fix which message wins. Stuck jobs come before idle workers, and idle workers are
// mentioned only when jobs wait; a single delayed job is enough. With all workers active, queues
// without a listener are named: "reports" is, "default" is not, because worker 1 listens on it. If
// something is being processed, as in "working", there is no message. A row's name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, StatusMessageTest,
    ::testing::Values(
        StatusCase{"stuck_first", {"default", "emails"}, "wi", false, {3, 0, 1, 2}, "", 2, 1, false,
                   "2 job(s) look stuck — a queue container may have crashed or timed out."},
        StatusCase{"booting", {"default", "emails"}, "wi", false, {0, 1, 0, 0}, "", 2, 1, false,
                   "1/2 queues are active — they may still be booting. Try Restart."},
        StatusCase{"booting_without_jobs", {"default", "emails"}, "wi", false, {0, 0, 0, 0}, "", 2, 1, false,
                   std::nullopt},
        StatusCase{"unlistened_queue", {"default", "emails"}, "ww", false, {3, 0, 0, 0}, "reports\ndefault\n", 2, 2,
                   true,
                   "Pending jobs use queue name(s) [reports] but no queue listens on them (configured: 1: [default], "
                   "2: [emails]). Update queue config and restart."},
        StatusCase{"every_pending_queue_listened_to", {"default", "emails"}, "ww", false, {3, 0, 0, 0}, "emails\n", 2,
                   2, true, "Queues are running but have not picked up waiting jobs — try Restart."},
        StatusCase{"working", {"default", "emails"}, "ww", false, {3, 0, 1, 0}, "", 2, 2, true, std::nullopt},
        StatusCase{"stopped_with_jobs", {"default"}, "-", false, {1, 0, 0, 0}, "", 0, 0, false,
                   "Queues are stopped but jobs are waiting."},
        StatusCase{"stopped", {"default"}, "-", false, {0, 0, 0, 0}, "", 0, 0, false, "Queues are not running."},
        StatusCase{"legacy_worker_counts", {"default"}, "-", true, {0, 2, 0, 0}, "", 1, 1, true, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(QueueManagerTest, StatusRecord) {
  // The text in `worker_queues` shows the names as configured, the blank after the comma included,
  // and lists equal workers separately.
  set_workers({"default", "emails, sms", "default"});
  // The connection is written with a capital here and has to come out in lower case.
  folder_.write(".env", "QUEUE_CONNECTION=Database\n");
  EXPECT_EQ(json_form::dump(Json(QueueManager::status(shop_))),
            json_form::dump(Json::parse(R"({"connection":"database","worker_running":false,"worker_active":false,
                "worker_queues":"1: [default], 2: [emails, sms], 3: [default]",
                "worker_container":"harvoke-my-shop-queue-1…3","worker_desired_count":3,"worker_running_count":0,
                "worker_active_count":0,"pending_count":0,"processing_count":0,"delayed_count":0,"stuck_count":0,
                "failed_count":0,"message":"Queues are not running."})")));
  set_workers({"default"});
  // One worker is shown by its container's full name, several as a range such as "1…3".
  EXPECT_EQ(QueueManager::status(shop_).worker_container, "harvoke-my-shop-queue-1");
}

TEST_F(QueueManagerTest, StatusCountSqlPerDatabase) {
  // The queries run in the order pending, delayed, processing, stuck, failed. A job is stuck once
  // it has been reserved for more than 600 seconds, measured with the database's own clock.
  const std::vector<std::pair<DatabaseType, std::vector<std::string>>> cases{
      {DatabaseType::Postgresql,
       {"SELECT COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at <= EXTRACT(EPOCH FROM NOW())::bigint;",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at > EXTRACT(EPOCH FROM NOW())::bigint;",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL;",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL AND reserved_at < EXTRACT(EPOCH FROM NOW())::bigint "
        "- 600;",
        "SELECT COUNT(*) FROM failed_jobs;"}},
      {DatabaseType::Mariadb,
       {"SELECT COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at <= UNIX_TIMESTAMP();",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at > UNIX_TIMESTAMP();",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL;",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL AND reserved_at < UNIX_TIMESTAMP() - 600;",
        "SELECT COUNT(*) FROM failed_jobs;"}},
      {DatabaseType::Sqlite,
       {"SELECT COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at <= strftime('%s', 'now');",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NULL AND available_at > strftime('%s', 'now');",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL;",
        "SELECT COUNT(*) FROM jobs WHERE reserved_at IS NOT NULL AND reserved_at < strftime('%s', 'now', '-600 "
        "seconds');",
        "SELECT COUNT(*) FROM failed_jobs;"}},
  };
  runs(kDb);
  // Sqlite is read through the app container and the others through the database container, so
  // both have to run.
  runs(kApp);
  for (const auto& [database, expected] : cases) {
    fakes_.clear_calls();
    shop_.database = database;
    QueueManager::status(shop_);
    // The list is complete: with a pending count of 0 there is no sixth query for the names of
    // queues without a listener.
    EXPECT_EQ(sqls(), expected);
  }
}

TEST_F(QueueManagerTest, StatusReadsMissingTablesAndFailuresAsZero) {
  runs(kDb);
  // The first two counts meet a missing table and the remaining three a server that is not ready.
  // run_query treats these differently, the second being an error, but the status shows 0 for
  // both.
  fakes_.on("docker", {"exec"}, {.err = "ERROR:  relation \"jobs\" does not exist\n", .exit_code = 1}, 2);
  fakes_.on("docker", {"exec"}, {.err = "FATAL: the database system is starting up\n", .exit_code = 2});
  const auto status = QueueManager::status(shop_);
  EXPECT_EQ((std::array{status.pending_count, status.delayed_count, status.processing_count, status.stuck_count,
                        status.failed_count}),
            (std::array<uint32_t, 5>{0, 0, 0, 0, 0}));
  // With all counts at 0 no job is known to wait, so the message mentions only the stopped
  // workers.
  EXPECT_EQ(status.message, "Queues are not running.");
}

TEST_F(QueueManagerTest, StatusOfAnotherConnectionOnlyReadsFailedJobs) {
  // The .env value wins over the project's own queue type, which is still the database.
  folder_.write(".env", "QUEUE_CONNECTION=sqs\n");
  runs(kDb);
  on_sql("failed_jobs", {.out = "5\n"});
  const auto status = QueueManager::status(shop_);
  EXPECT_EQ(status.connection, "sqs");
  EXPECT_EQ(status.failed_count, 5u);
  // Jobs of this connection are not in the database, so counting the jobs table would say nothing
  // about them; failed jobs are still read from there.
  EXPECT_EQ(sqls(), (std::vector<std::string>{"SELECT COUNT(*) FROM failed_jobs;"}));
}

TEST_F(QueueManagerTest, StatusRedisCountsEveryConfiguredQueue) {
  shop_.queue = QueueType::Redis;
  // "default" belongs to both workers but is counted once. Asked twice, its 3 pending jobs would
  // make 7 with the one from "emails", not 4.
  set_workers({"emails, default", "default"});
  runs(kRedis);
  // The four numbers are pending, delayed, processing and stuck, separated by tabs; the totals are
  // the sums over both queues.
  fakes_.on_regex("docker", "exec " + kRedis + " sh -c [\\s\\S]*'queues:default'[\\s\\S]*", {.out = "3\t1\t2\t0\n"});
  fakes_.on_regex("docker", "exec " + kRedis + " sh -c [\\s\\S]*'queues:emails'[\\s\\S]*", {.out = "1\t0\t0\t1\n"});
  const auto status = QueueManager::status(shop_);
  EXPECT_EQ(status.connection, "redis");
  EXPECT_EQ((std::array{status.pending_count, status.delayed_count, status.processing_count, status.stuck_count}),
            (std::array<uint32_t, 4>{4, 1, 2, 1}));
  EXPECT_EQ(execs().size(), 2u);

  // Without a Redis the project uses, or with its container stopped, nothing is asked.
  fakes_.clear_calls();
  auto file_cache = shop_;
  // The .env file asks for redis, but neither the queue type nor the cache uses it, so the project
  // has no Redis container to ask.
  file_cache.queue = QueueType::Database;
  folder_.write(".env", "QUEUE_CONNECTION=redis\n");
  EXPECT_EQ(QueueManager::status(file_cache).pending_count, 0u);
  // This docker knows of no running container. The same project that gave 4 pending jobs above now
  // gives 0, without an exec.
  testing::FakeTools stopped({"docker"});
  EXPECT_EQ(QueueManager::status(shop_).pending_count, 0u);
  for (const auto& args : stopped.args("docker")) EXPECT_NE(args.at(0), "exec");
}

TEST_F(QueueManagerTest, StatusRabbitmqCountsTheBroker) {
  shop_.queue = QueueType::Rabbitmq;
  runs("harvoke-my-shop-rabbitmq");
  const Args list{"exec", "harvoke-my-shop-rabbitmq", "rabbitmqctl", "-q", "list_queues", "name", "messages_ready",
                  "messages_unacknowledged", "--formatter", "json"};
  // Messages ready for delivery count as pending; those delivered but not yet acknowledged count
  // as processing.
  fakes_.on("docker", list, {.out = R"([{"name":"default","messages_ready":4,"messages_unacknowledged":2}])"});
  const auto status = QueueManager::status(shop_);
  EXPECT_EQ(status.pending_count, 4u);
  EXPECT_EQ(status.processing_count, 2u);
  EXPECT_EQ(execs().at(0), list);
}

// ---- job lists ----

TEST_F(QueueManagerTest, ListsOfProjectsWithoutQueueAreEmpty) {
  auto javascript = shop_;
  javascript.stack = models::ProjectStack::Javascript;
  auto no_queue = shop_;
  no_queue.queue = QueueType::None;
  for (const auto& project : {javascript, no_queue}) {
    // Unlike the status, which refuses such projects, both lists are simply empty, and docker is
    // not asked.
    const auto lists = QueueManager::list_jobs(project, 20);
    EXPECT_TRUE(lists.pending.empty() && lists.processing.empty() && lists.delayed.empty());
    EXPECT_TRUE(QueueManager::list_failed(project, 20).empty());
  }
  EXPECT_TRUE(fakes_.calls().empty());
}

TEST_F(QueueManagerTest, RedisListing) {
  shop_.queue = QueueType::Redis;
  folder_.write(".env", "REDIS_QUEUE=emails\n");
  // The end of a Redis range is included, so a limit of 20 reads entries 0 to 19. A limit of 0
  // sends 0 as well, because -1 would mean the end of the list and fetch everything.
  const auto script = [](const std::string& last) {
    return "echo __PENDING__\nredis-cli LRANGE 'queues:emails' 0 " + last +
           " 2>/dev/null\necho __DELAYED__\nredis-cli ZRANGE 'queues:emails:delayed' 0 " + last +
           " WITHSCORES 2>/dev/null\necho __RESERVED__\nredis-cli ZRANGE 'queues:emails:reserved' 0 " + last +
           " WITHSCORES 2>/dev/null\n";
  };
  EXPECT_TRUE(QueueManager::list_jobs(shop_, 20).pending.empty());  // Redis container stopped
  EXPECT_TRUE(execs().empty());

  runs(kRedis);
  // The marker lines divide the output: what follows __PENDING__ belongs to the pending jobs until
  // the next marker.
  fakes_.on("docker", {"exec", kRedis}, {.out = "__PENDING__\n{\"displayName\":\"A\"}\n__DELAYED__\n__RESERVED__\n"});
  const auto lists = QueueManager::list_jobs(shop_, 20);
  ASSERT_EQ(lists.pending.size(), 1u);
  // The payload names no queue, so the name comes from REDIS_QUEUE.
  EXPECT_EQ(lists.pending[0].queue, "emails");
  EXPECT_EQ(lists.pending[0].job_class, "A");
  QueueManager::list_jobs(shop_, 0);
  const auto calls = execs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Args{"exec", kRedis, "sh", "-c", script("19")}));
  EXPECT_EQ(calls[1].back(), script("0"));
}

// Both Redis scripts run on this machine with a stand-in redis-cli that logs its arguments.
TEST_F(QueueManagerTest, HostileQueueNamesReachRedisAsOneWord) {
  shop_.queue = QueueType::Redis;
  // The status takes queue names from the workers and the listing takes its name from REDIS_QUEUE,
  // so the text has to be set in both places. It contains no comma and therefore stays a single
  // name.
  set_workers({kHostile});
  folder_.write(".env", env_file::rewrite("", {{"REDIS_QUEUE", kHostile}}));
  runs(kRedis);
  QueueManager::status(shop_);
  QueueManager::list_jobs(shop_, 2);
  const auto calls = execs();
  ASSERT_EQ(calls.size(), 2u);

  testing::TempDir bin;
  const auto log = bin.path() / "calls.log";
  stand_in(bin, "redis-cli", log, "7");
  const std::string key = "queues:" + kHostile;
  EXPECT_EQ(run_script(calls[0].back(), bin.path(), folder_.path()).stdout_bytes, "7\t7\t7\t7\n");
  // The upper bound of the last count is not compared, so the expected text stops just after
  // "-inf".
  const std::string status_calls = testing::read_file(log);
  EXPECT_NE(status_calls.find("[LLEN][" + key + "]\n[ZCARD][" + key + ":delayed]\n[ZCARD][" + key +
                              ":reserved]\n[ZCOUNT][" + key + ":reserved][-inf]["),
            std::string::npos)
      << status_calls;
  std::filesystem::remove(log);
  EXPECT_EQ(run_script(calls[1].back(), bin.path(), folder_.path()).stdout_bytes,
            "__PENDING__\n7\n__DELAYED__\n7\n__RESERVED__\n7\n");
  // The limit of 2 arrives as the range 0 to 1, and each key is a single argument.
  EXPECT_EQ(testing::read_file(log), "[LRANGE][" + key + "][0][1]\n[ZRANGE][" + key + ":delayed][0][1][WITHSCORES]\n[ZRANGE][" +
                                         key + ":reserved][0][1][WITHSCORES]\n");
  // This file would exist if the `touch` in the queue name had been run as a command.
  EXPECT_FALSE(std::filesystem::exists("/tmp/harvoke-owned"));
}

TEST_F(QueueManagerTest, DatabaseListSqlPerDatabase) {
  // Postgresql builds one JSON object per row, while the others return plain columns in a fixed
  // order that the reader of the rows depends on. Payloads are cut to 4000 characters and
  // exceptions to 500. Jobs come oldest id first, failed jobs latest first.
  const std::vector<std::tuple<DatabaseType, std::string, std::string>> cases{
      {DatabaseType::Postgresql,
       "SELECT json_build_object( 'id', id, 'queue', queue, 'attempts', attempts, 'available_at', available_at, "
       "'created_at', created_at, 'reserved_at', reserved_at, 'payload', COALESCE(LEFT(payload, 4000), '') )::text "
       "FROM jobs WHERE reserved_at IS NULL AND available_at <= EXTRACT(EPOCH FROM NOW())::bigint ORDER BY id ASC "
       "LIMIT 5;",
       "SELECT json_build_object( 'id', id, 'uuid', uuid, 'connection', connection, 'queue', queue, 'payload', "
       "COALESCE(LEFT(payload, 4000), ''), 'exception', COALESCE(LEFT(exception, 500), ''), 'failed_at', failed_at "
       ")::text FROM failed_jobs ORDER BY failed_at DESC LIMIT 5;"},
      {DatabaseType::Mysql,
       "SELECT id, queue, attempts, available_at, created_at, reserved_at, COALESCE(LEFT(payload, 4000), '') FROM "
       "jobs WHERE reserved_at IS NULL AND available_at <= UNIX_TIMESTAMP() ORDER BY id ASC LIMIT 5;",
       "SELECT id, uuid, connection, queue, COALESCE(LEFT(payload, 4000), ''), COALESCE(LEFT(exception, 500), ''), "
       "failed_at FROM failed_jobs ORDER BY failed_at DESC LIMIT 5;"},
      {DatabaseType::Sqlite,
       "SELECT id, queue, attempts, available_at, created_at, reserved_at, COALESCE(substr(payload, 1, 4000), '') "
       "FROM jobs WHERE reserved_at IS NULL AND available_at <= strftime('%s', 'now') ORDER BY id ASC LIMIT 5;",
       "SELECT id, uuid, connection, queue, COALESCE(substr(payload, 1, 4000), ''), COALESCE(substr(exception, 1, "
       "500), ''), failed_at FROM failed_jobs ORDER BY failed_at DESC LIMIT 5;"},
  };
  runs(kDb);
  runs(kApp);
  for (const auto& [database, pending_sql, failed_sql] : cases) {
    fakes_.clear_calls();
    shop_.database = database;
    QueueManager::list_jobs(shop_, 5);
    QueueManager::list_failed(shop_, 5);
    const auto sent = sqls();
    // Listing jobs sends three queries, one per state, so the query for failed jobs is the fourth.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], pending_sql);
    EXPECT_EQ(sent[3], failed_sql);
  }
  // Processing, then delayed, in that order after pending; a limit of 0 lists nothing.
  shop_.database = DatabaseType::Postgresql;
  fakes_.clear_calls();
  QueueManager::list_jobs(shop_, 0);
  const auto sent = sqls();
  EXPECT_NE(sent.at(1).find("WHERE reserved_at IS NOT NULL ORDER BY id ASC LIMIT 0;"), std::string::npos);
  EXPECT_NE(sent.at(2).find("WHERE reserved_at IS NULL AND available_at > EXTRACT"), std::string::npos);
}

TEST_F(QueueManagerTest, ListsReadRowsAndReportClientFailures) {
  runs(kDb);
  on_sql("FROM failed_jobs", {.out = R"({"id":1,"uuid":"u-1","connection":"database","queue":"default","payload":"","exception":"x","failed_at":"2024-01-01T10:00:00"})"
                                     "\n"});
  // The job was reserved at second 1 of the epoch, far longer ago than the limit for stuck jobs.
  // It stays in the processing list but is marked as stuck.
  on_sql("FROM jobs WHERE reserved_at IS NOT NULL",
         {.out = R"({"id":2,"queue":"default","attempts":1,"available_at":1,"reserved_at":1,"payload":""})"
                 "\n"});
  const auto lists = QueueManager::list_jobs(shop_, 20);
  EXPECT_TRUE(lists.pending.empty());
  ASSERT_EQ(lists.processing.size(), 1u);
  EXPECT_EQ(lists.processing[0].state, models::QueueJobState::Stuck);
  ASSERT_EQ(QueueManager::list_failed(shop_, 20).size(), 1u);

  testing::FakeTools failing({"docker"});
  // The new fake starts without answers, so the database container has to be marked as running
  // again.
  failing.on("docker", {"inspect", "-f", "{{.State.Running}}", kDb}, {.out = "true\n"});
  failing.on("docker", {"exec"}, {.err = "\nERROR:  permission denied for table jobs\n", .exit_code = 1});
  // The status turns such an error into 0, but a list must report it; an empty list would look
  // like an empty queue. The message is the client's text without the blank line in front.
  EXPECT_EQ(error_of([&] { QueueManager::list_jobs(shop_, 20); }), "ERROR:  permission denied for table jobs");
  EXPECT_EQ(error_of([&] { QueueManager::list_failed(shop_, 20); }), "ERROR:  permission denied for table jobs");
}

// ---- control ----

struct ArtisanCase {
  // The exact command line expected, which is also the text that has to appear in the error when
  // it cannot run.
  std::string command;
  std::function<models::ExecResult(const models::Project&)> run;
};

// Shared by the tests for a running and for a stopped app container. Clearing uses the connection
// "redis" from the queue type and the queue "default", since no .env file sets either.
std::vector<ArtisanCase> artisan_cases() {
  return {
      {"php artisan queue:retry all", [](const auto& p) { return QueueManager::retry_failed(p, std::nullopt); }},
      {"php artisan queue:retry 'a-1'", [](const auto& p) { return QueueManager::retry_failed(p, "a-1"); }},
      {"php artisan queue:forget 'a-1'", [](const auto& p) { return QueueManager::forget_failed(p, "a-1"); }},
      {"php artisan queue:flush", [](const auto& p) { return QueueManager::flush_failed(p); }},
      {"php artisan queue:restart", [](const auto& p) { return QueueManager::signal_restart(p); }},
      {"php artisan queue:clear 'redis' --queue='default' --force",
       [](const auto& p) { return QueueManager::clear_pending_jobs(p); }},
  };
}

TEST_F(QueueManagerTest, ArtisanCommandsRunInTheAppContainer) {
  shop_.queue = QueueType::Redis;
  runs(kApp);
  // Output, error text and exit code all differ from their defaults, so a field that is not passed
  // on would be noticed.
  fakes_.on("docker", {"exec", "-i", kApp}, {.out = "out", .err = "err", .exit_code = 3});
  for (const auto& [command, run] : artisan_cases()) {
    fakes_.clear_calls();
    const auto result = run(shop_);
    const auto exec = fakes_.calls().back();
    EXPECT_EQ(exec.args.at(2), kApp);
    EXPECT_EQ(exec.args.back(), "/var/www/html");
    // The command travels on standard input, not among docker's arguments; those hold only the
    // script that receives it and, last, the folder to run it in.
    EXPECT_EQ(exec.input, command);
    EXPECT_EQ(json_form::dump(Json(result)),
              json_form::dump(Json{{"command", command},
                                   {"container", kApp},
                                   {"stdout", "out"},
                                   {"stderr", "err"},
                                   {"exit_code", 3},
                                   {"success", false}}));
  }
}

TEST_F(QueueManagerTest, ArtisanCommandsNeedARunningAppContainer) {
  shop_.queue = QueueType::Redis;
  for (const auto& [command, run] : artisan_cases()) {
    // A plain try block is used because the cause inside the error is checked as well, not only
    // its message.
    try {
      run(shop_);
      ADD_FAILURE() << command;
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), "Failed to run " + command);
      // The outer message names the command; the entry after it in the chain gives the reason.
      EXPECT_EQ(error.chain().at(1), "Container " + kApp + " is not running.");
    }
  }
}

// The uuid, the connection and the queue name reach artisan as the literal texts, run here with
// a stand-in php.
TEST_F(QueueManagerTest, HostileTextsReachArtisanAsOneArgument) {
  // Clearing takes its connection and queue name from the .env file, while the uuid comes in as an
  // argument, so together the three commands cover all of these inputs.
  folder_.write(".env", env_file::rewrite("", {{"QUEUE_CONNECTION", kHostile}, {"QUEUE_NAME", kHostile}}));
  runs(kApp);
  QueueManager::retry_failed(shop_, kHostile);
  QueueManager::forget_failed(shop_, kHostile);
  QueueManager::clear_pending_jobs(shop_);
  std::vector<testing::FakeCall> calls;
  for (auto& call : fakes_.calls()) {
    // Leaves out the inspections, which carry no command.
    if (call.args.at(0) == "exec") calls.push_back(std::move(call));
  }
  ASSERT_EQ(calls.size(), 3u);

  testing::TempDir bin;
  const auto log = bin.path() / "calls.log";
  stand_in(bin, "php", log, "");
  for (const auto& call : calls) run_in_folder(call, bin.path(), folder_.path());
  const std::string lowered = text::to_lower(kHostile);  // .env values of the connection are lower-cased
  // One log line per command: each special text sits in a single pair of brackets, and --queue= is
  // joined to its value.
  EXPECT_EQ(testing::read_file(log), "[artisan][queue:retry][" + kHostile + "]\n[artisan][queue:forget][" + kHostile +
                                         "]\n[artisan][queue:clear][" + lowered + "][--queue=" + kHostile +
                                         "][--force]\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/harvoke-owned"));

  // A command whose input ended early (its caller was ended while sending it) never runs cut short.
  std::filesystem::remove(log);
  auto cut = calls.front();
  // The input is now one byte shorter than the count still given to the script, as if the sender
  // had stopped early.
  cut.input.pop_back();
  process::Command command{"/bin/sh", {"-c", cut.args.at(5), "sh", cut.args.at(7), folder_.path().string()}, {}};
  command.set_env("PATH", bin.path().string() + ":/usr/bin:/bin");
  // The script compares the length before it runs anything, ends with 125 and leaves no log, so
  // php was not started.
  EXPECT_EQ(process::run(command, process::Input{cut.input}).exit_code, 125);
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(QueueManagerTest, StopWorkerRemovesEveryWorkerThatExists) {
  set_workers({"default", "default"});
  // Two workers are configured, but containers 3 and 5 are left from a longer list. Number 4 is
  // missing, which shows that the search goes on past a gap.
  for (const auto& name : {std::string("harvoke-my-shop-queue"), worker(1), worker(2), worker(3), worker(5)}) {
    fakes_.on("docker", {"inspect", name}, {});
  }
  // Registered after the exact names, so it answers only for containers not listed above; exit
  // code 1 means there is no such container.
  fakes_.on_regex("docker", "inspect harvoke-.*", {.exit_code = 1});
  QueueManager::stop_worker(shop_);
  std::vector<std::string> removed;
  std::size_t inspections = 0;
  for (const auto& args : fakes_.args("docker")) {
    if (args.at(0) == "rm") removed.push_back(args.back());
    if (args.at(0) == "inspect") ++inspections;
  }
  EXPECT_EQ(removed, (std::vector<std::string>{"harvoke-my-shop-queue", worker(1), worker(2), worker(3), worker(5)}));
  // The container without a number plus the numbers 1 to 16, the highest allowed.
  EXPECT_EQ(inspections, 17u);

  // Nothing there: 17 inspections and nothing else; no docker at all: still no failure.
  fakes_.clear_calls();
  testing::FakeTools nothing({"docker"});
  nothing.on("docker", {"inspect"}, {.exit_code = 1});
  QueueManager::stop_worker(shop_);
  EXPECT_EQ(nothing.args("docker").size(), 17u);
  // Here docker itself cannot be found. Stopping workers must still return normally, as there is
  // nothing it could remove.
  testing::FakeTools no_docker;
  QueueManager::stop_worker(shop_);
}

}  // namespace
}  // namespace harvoke::queue_manager
