/*
 * Checks the audit rows written around tool calls and the exact texts that results turn into. An
 * exec row goes through two steps, an insert before the run and a completion after it, while other
 * calls are recorded in one. Tests break the table, the insert or the opening of the database to
 * show that auditing never disturbs the call being audited. Rows are compared as flat strings read
 * through a fresh connection, so only what was really stored counts.
 */
#include <gtest/gtest.h>

#include <regex>

#include "mcp/audit.h"
#include "mcp/methods.h"
#include "mcp/results.h"
#include "support/mcp_handler.h"

namespace harvoke {
namespace {

using models::AuditLogEntry;

// Every audit row, oldest first, without its time.
std::vector<std::string> audit_rows() {
  // The list comes back newest first, so the rows are walked in reverse below. At most 500 are
  // read, far more than a test here writes.
  auto entries = db::Database::open().list_audit_entries(std::nullopt, 500);
  std::vector<std::string> rows;
  // The branch must be chosen at compile time: std::to_string takes no string, so a plain if would
  // not compile for the text columns.
  const auto shown = [](const auto& value) {
    if (!value) return std::string("null");
    if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>)
      return *value;
    else
      return std::to_string(*value);
  };
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    rows.push_back(shown(entry->project_id) + " " + entry->tool + " " + shown(entry->command) + " " +
                   shown(entry->container) + " " + shown(entry->exit_code));
  }
  return rows;
}

models::ExecResult exec_result(int32_t exit_code) {
  return {"php artisan about", "harvoke-shop-app", "out", "", exit_code, exit_code == 0};
}

class McpAuditTest : public ::testing::Test {
 protected:
  testing::McpTestWorld world;
};

TEST_F(McpAuditTest, InsertStampsTheTimeAndAnswersTheRowId) {
  auto store = db::Database::open();
  const auto first = store.insert_audit_entry("p1", "sql", "select 1", "harvoke-shop-db", 0);
  const auto second = store.insert_audit_entry(std::nullopt, "status", std::nullopt, std::nullopt, std::nullopt);
  // Ids follow on from each other, which shows that the answer is the id of the row just inserted.
  EXPECT_EQ(second, first + 1);
  const auto entries = store.list_audit_entries(std::nullopt, 10);
  ASSERT_EQ(entries.size(), 2u);
  // Index 1 is the first insert, as the newest comes first. Fractions of a second are optional,
  // but the offset must be written as +00:00.
  EXPECT_TRUE(std::regex_match(entries[1].created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));
  EXPECT_EQ(audit_rows(),
            (std::vector<std::string>{"p1 sql select 1 harvoke-shop-db 0", "null status null null null"}));
}

TEST_F(McpAuditTest, ExecRowIsInsertedBeforeTheRunAndCompletedAfter) {
  auto store = db::Database::open();
  mcp::ExecAuditRow row(store, "p1", "php artisan about");
  // Container and exit code are still null here, so a run that never finishes leaves a visible
  // open row.
  EXPECT_EQ(audit_rows(), (std::vector<std::string>{"p1 exec php artisan about null null"}));
  row.complete(exec_result(2));
  EXPECT_EQ(audit_rows(), (std::vector<std::string>{"p1 exec php artisan about harvoke-shop-app 2"}));
}

TEST_F(McpAuditTest, ExecRowIsInsertedWholeWhenTheFirstInsertFailed) {
  auto store = db::Database::open();
  // The trigger refuses only rows without a container. The opening insert therefore fails, while
  // the complete row, which names its container, is let through.
  store.connection().execute_batch(
      "CREATE TRIGGER refuse_open_rows BEFORE INSERT ON audit_log WHEN NEW.container IS NULL "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  mcp::ExecAuditRow row(store, "p1", "ls");
  EXPECT_TRUE(audit_rows().empty());
  // There is no open row to update, so completing has to insert a whole one, with the command kept
  // from the constructor.
  row.complete(exec_result(0));
  EXPECT_EQ(audit_rows(), (std::vector<std::string>{"p1 exec ls harvoke-shop-app 0"}));
}

TEST_F(McpAuditTest, AuditFailuresNeverReachTheCaller) {
  {
    auto store = db::Database::open();
    // The table still exists but has only an id, so statements naming the other columns fail, both
    // when the row is opened and when it is completed.
    store.connection().execute_batch("DROP TABLE audit_log; CREATE TABLE audit_log (id INTEGER PRIMARY KEY);");
    mcp::ExecAuditRow row(store, "p1", "ls");
    EXPECT_NO_THROW(row.complete(exec_result(0)));
    EXPECT_NO_THROW(mcp::record_call(store, {"p1", "start"}));
  }
  auto seams = world.seams();
  seams.open_database = []() -> db::Database { throw Error("Failed to open SQLite database"); };
  EXPECT_NO_THROW(mcp::record_call(mcp::HarvokeMcp(std::nullopt, seams), {"p1", "sql", "select 1"}));
  // No pause was recorded, so this opening error was given up on without waiting to try again.
  EXPECT_TRUE(world.sleeps.empty());
}

TEST_F(McpAuditTest, RecordCallWritesTheRowsOfTheTable) {
  const auto handler = world.handler();
  mcp::record_call(handler, {"p1", "status"});
  mcp::record_call(handler, {"p1", "logs", "Laravel", "laravel"});
  mcp::record_call(handler, {"p1", "sql", "select 1", "harvoke-shop-db", 1});
  EXPECT_EQ(audit_rows(), (std::vector<std::string>{"p1 status null null null", "p1 logs Laravel laravel null",
                                                    "p1 sql select 1 harvoke-shop-db 1"}));
}

TEST_F(McpAuditTest, ListProjectsAnswersStoredStatesAndWritesNoRow) {
  const auto handler = world.handler();
  // The default argument is an object with a key the tool has no use for; the loop below passes
  // values that are not objects at all.
  const auto call = [&](const Json& arguments = {{"x", 1}}) {
    const auto result = mcp::answer_request(handler, "tools/call", Json{{"name", "list_projects"}, {"arguments", arguments}});
    return result.at("content").at(0).at("text").get<std::string>();
  };
  EXPECT_EQ(call(), "[]");
  // Whatever the arguments are, they are ignored.
  for (const auto& arguments : {Json::array({1}), Json("x"), Json(5), Json(nullptr)}) {
    EXPECT_EQ(call(arguments), "[]") << arguments.dump();
  }

  auto shop = testing::stored_project("Shop", "/code/shop", "2026-01-01T10:00:00+00:00");
  auto web = testing::stored_project("Web", "/code/web", "2026-03-01T10:00:00+00:00");
  web.stack = models::ProjectStack::Javascript;
  web.status = models::ProjectStatus::Running;
  web.url = "http://localhost:5173";
  // Writes the changed stack, status and URL back, since the listing answers what is stored. No
  // container runs here, yet "running" is expected.
  db::Database::open().update_project(web);

  EXPECT_EQ(call(), R"([
  {
    "id": ")" + web.id + R"(",
    "name": "Web",
    "path": "/code/web",
    "stack": "javascript",
    "status": "running",
    "url": "http://localhost:5173"
  },
  {
    "id": ")" + shop.id +
                        R"(",
    "name": "Shop",
    "path": "/code/shop",
    "stack": "laravel",
    "status": "stopped",
    "url": null
  }
])");
  // Checked after all the calls above, so neither an empty nor a filled listing leaves a row.
  EXPECT_TRUE(audit_rows().empty());
}

TEST(McpResultsTest, TextsOfResults) {
  models::EnvironmentStatus status;
  status.project_id = "p1";
  // A status with only its project set shows the defaults. Unset values appear as null and empty
  // lists as [], so a reader finds every key.
  EXPECT_EQ(mcp::json_result(status), R"({
  "project_id": "p1",
  "status": "stopped",
  "health": "healthy",
  "url": null,
  "containers": [],
  "message": null,
  "steps": []
})");
  // This text is compact, unlike the indented ones around it. The byte \xff is not valid UTF-8 and
  // comes out as the replacement character, EF BF BD, instead of making the conversion throw.
  EXPECT_EQ(mcp::container_logs_text("harvoke-shop-db", "a\nb \xff"),
            "{\"container\":\"harvoke-shop-db\",\"lines\":\"a\\nb \xEF\xBF\xBD\"}");
  EXPECT_EQ(mcp::log_entries_text({}), "[]");
  EXPECT_EQ(mcp::log_entries_text({{"2026-01-01T00:00:00+00:00", "laravel", "hello"}}), R"([
  {
    "timestamp": "2026-01-01T00:00:00+00:00",
    "container": "laravel",
    "message": "hello"
  }
])");
}

}  // namespace
}  // namespace harvoke
