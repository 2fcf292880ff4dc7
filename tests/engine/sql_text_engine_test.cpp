// SQL reaches a real database client whole or not at all, on a real engine with the stand-in
// images' PostgreSQL, MySQL and MariaDB: a `docker` in front of the real one passes the text on
// only up to a cut, then ends its input or waits to be cancelled, as a docker whose caller went
// away mid-way does. A cancel while the client runs interrupts it, so its statement ends on the
// server too.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "container_shell.h"
#include "docker.h"
#include "environment.h"
#include "process.h"
#include "support/engine.h"
#include "text.h"

namespace harvoke::environment {
namespace {

using docker::DockerManager;
using models::CommandTarget;
using ::testing::HasSubstr;
using namespace testing::engine;

constexpr int kAccounts = 50;
const std::string kUpdate = "UPDATE accounts SET balance = 0 WHERE id = 7;";
const std::string kUntouched = "at 100: 50 rows";

struct DatabaseCase {
  std::string name;
  models::DatabaseType database;
  // A word of the client's command line.
  std::string client_word;
  // An update that holds its statement on the server for ten minutes, and the server's own list
  // of the statements it runs (table, column).
  std::string slow_update;
  std::string activity_table;
  std::string activity_column;
};

void PrintTo(const DatabaseCase& test_case, std::ostream* out) { *out << test_case.name; }

class SqlTextTest : public EngineTest, public ::testing::WithParamInterface<DatabaseCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    auto record = project_on("Sql Text " + GetParam().name, "/nowhere", models::ProjectStack::Laravel);
    record.database = GetParam().database;
    project_ = track(record);
    db_ = DockerManager::prefix(project_) + "-db";
    DockerManager::ensure_network(project_);
    DockerManager::start_database(project_);

    const auto real = process::find_program("docker");
    ASSERT_TRUE(real) << "no docker on PATH";
    // Only the calls that carry a text (exec -i) are cut, and only while the cut file says where.
    // When holding, the ":" keeps the shell from running cat in its own place, where the
    // redirection would close docker's input.
    const std::string cut = text::shell_quote((bin_.path() / "cut").string());
    const std::string held = text::shell_quote((bin_.path() / "held").string());
    const std::string docker = text::shell_quote(*real);
    const auto stand_in = bin_.write("docker", "#!/bin/sh\n"
                                               "[ \"$2\" = -i ] && [ -f " + cut + " ] || exec " + docker + " \"$@\"\n"
                                               "read -r how bytes < " + cut + "\n"
                                               "if [ \"$how\" = close ]; then\n"
                                               "  head -c \"$bytes\" | " + docker + " \"$@\"\n"
                                               "else\n"
                                               "  { head -c \"$bytes\"; : > " + held + "; cat > /dev/null; :; } | { " +
                                               docker + " \"$@\" 2> " + held + ".err; echo \"docker ended: $?\" >> " + held + ".err; }\n"
                                               "fi\n");
    ::chmod(stand_in.c_str(), 0755);
    path_.emplace("PATH", bin_.path().string() + ":" + std::getenv("PATH"));

    std::string rows;
    for (int id = 1; id <= kAccounts; ++id) rows += (id > 1 ? ", (" : "(") + std::to_string(id) + ", 100)";
    sql("CREATE TABLE accounts (id INT PRIMARY KEY, balance INT NOT NULL);\nINSERT INTO accounts VALUES " + rows + ";");
    ASSERT_THAT(state(), HasSubstr(kUntouched));
  }

  void TearDown() override {
    // The server's own account of a failure, before the container goes.
    if (HasFailure() && !db_.empty()) {
      const auto logs = DockerManager::run({"logs", "--tail", "40", db_});
      std::cout << "last lines of " << db_ << ":\n" << logs.stdout_bytes << logs.stderr_bytes;
    }
    EngineTest::TearDown();
  }

  // A text that succeeds; its error stream holds nothing, not even of the script that runs it.
  models::ExecResult sql(const std::string& text) {
    auto result = EnvironmentManager::exec_command(project_, text, CommandTarget::Db, false);
    EXPECT_TRUE(result.success) << text.substr(0, 200) << "\n" << result.stderr_text;
    EXPECT_EQ(result.stderr_text, "") << text.substr(0, 200);
    return result;
  }

  // "at 100: N rows", the rows no update has reached.
  std::string state() {
    return sql("SELECT CONCAT('at 100: ', COUNT(*), ' rows') AS state FROM accounts WHERE balance = 100;").stdout_text;
  }

  // How many statements starting with `start` the server runs now, besides this question.
  std::string running(const std::string& start) {
    const auto& c = GetParam();
    return sql("SELECT CONCAT('running: ', COUNT(*)) AS running FROM " + c.activity_table + " WHERE " +
               c.activity_column + " LIKE '" + start + "%';")
        .stdout_text;
  }

  // The stand-in docker passes the next text on only up to `bytes`; then it ends its input
  // ("close") or holds it open until the call is cancelled ("hold").
  void cut_at(const std::string& how, std::size_t bytes) { bin_.write("cut", how + " " + std::to_string(bytes) + "\n"); }
  void no_cut() { std::filesystem::remove(bin_.path() / "cut"); }

  // Runs `text` on another thread under a cancellation, cancels it once `ready` holds (within
  // 30 seconds), and answers whether it did; the call must end in Cancelled.
  bool cancel_once(const std::string& text, const std::function<bool()>& ready) {
    process::Cancellation cancellation;
    std::exception_ptr outcome;
    std::thread call([&] {
      const process::CancellationScope scope(cancellation);
      try {
        EnvironmentManager::exec_command(project_, text, CommandTarget::Db, false);
      } catch (...) {
        outcome = std::current_exception();
      }
    });
    bool was_ready = false;
    try {
      was_ready = within_seconds(30, ready);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << "could not tell whether to cancel: " << failure.what();
    }
    cancellation.cancel();
    call.join();
    try {
      if (outcome) std::rethrow_exception(outcome);
      ADD_FAILURE() << "the cancelled call answered";
    } catch (const process::Cancelled&) {
    } catch (const std::exception& failure) {
      ADD_FAILURE() << "the cancelled call failed: " << failure.what();
    }
    return was_ready;
  }

  models::Project project_;
  std::string db_;
  testing::TempDir bin_;
  std::optional<testing::ScopedEnv> path_;
};

TEST_P(SqlTextTest, AnUpdateCutAtAnyPointChangesNoRowAndSaysSo) {
  const std::string sent = kUpdate + "\n";
  for (std::size_t bytes = 0; bytes < sent.size(); ++bytes) {
    SCOPED_TRACE("cut after " + std::to_string(bytes) + " bytes: " + sent.substr(0, bytes));
    cut_at("close", bytes);
    const auto result = EnvironmentManager::exec_command(project_, kUpdate, CommandTarget::Db, false);
    EXPECT_EQ(result.exit_code, container_shell::kTextCutShort);
    EXPECT_EQ(result.stderr_text, "Only " + std::to_string(bytes) + " of " + std::to_string(sent.size()) +
                                      " bytes arrived, so nothing ran.\n");
  }
  no_cut();
  EXPECT_THAT(state(), HasSubstr(kUntouched));
  // The whole text runs, and changes its one row.
  sql(kUpdate);
  EXPECT_THAT(state(), HasSubstr("at 100: 49 rows"));
}

TEST_P(SqlTextTest, ACallCancelledBeforeItsTextArrivedRunsNothing) {
  const std::string cut_text = "UPDATE accounts SET balance = 0";
  cut_at("hold", cut_text.size());
  // Cancelled once the cut text is on its way and the container waits for the rest.
  bool held = false;
  std::vector<std::string> seen;
  EXPECT_TRUE(cancel_once(kUpdate, [&] {
    held = std::filesystem::exists(bin_.path() / "held");
    seen = processes_with(db_, "");
    return held && std::any_of(seen.begin(), seen.end(), [](const auto& line) { return line.starts_with("head -c"); });
  })) << "the text never reached the container (the stand-in docker " << (held ? "passed it on" : "never passed it on")
      << "); its processes:\n" << text::join(seen, "\n") << "\ndocker said: "
      << (std::filesystem::exists(bin_.path() / "held.err") ? testing::read_file(bin_.path() / "held.err") : "nothing");
  no_cut();
  EXPECT_TRUE(within_seconds(10, [&] { return processes_with(db_, "head -c").empty(); }))
      << "still waiting in the container";
  EXPECT_THAT(state(), HasSubstr(kUntouched));
}

TEST_P(SqlTextTest, ACancelWhileTheClientRunsInterruptsItsStatement) {
  const auto& c = GetParam();
  EXPECT_TRUE(cancel_once(c.slow_update, [&] { return text::contains(running("UPDATE accounts"), "running: 1"); }))
      << "the update never ran";
  EXPECT_TRUE(within_seconds(20, [&] { return text::contains(running("UPDATE accounts"), "running: 0"); }))
      << "the update still runs on the server";
  EXPECT_TRUE(within_seconds(10, [&] { return processes_with(db_, c.client_word).empty(); }))
      << text::join(processes_with(db_, c.client_word), "\n");
  EXPECT_THAT(state(), HasSubstr(kUntouched));
}

INSTANTIATE_TEST_SUITE_P(
    Databases, SqlTextTest,
    ::testing::Values(DatabaseCase{"Postgres", models::DatabaseType::Postgresql, "ON_ERROR_STOP",
                                   "UPDATE accounts SET balance = 0 FROM (SELECT pg_sleep(600)) AS pause;",
                                   "pg_stat_activity", "query"},
                      DatabaseCase{"Mysql", models::DatabaseType::Mysql, "--default-character-set",
                                   "UPDATE accounts SET balance = 0 WHERE SLEEP(600) = 0;",
                                   "information_schema.processlist", "info"},
                      DatabaseCase{"Mariadb", models::DatabaseType::Mariadb, "--default-character-set",
                                   "UPDATE accounts SET balance = 0 WHERE SLEEP(600) = 0;",
                                   "information_schema.processlist", "info"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace harvoke::environment
