/*
 * Exercises the SQLite store of projects, settings and audit entries inside a temporary home.
 * Values go in through Database and are read back through it, or through raw statements where the
 * stored form itself matters. Raw statements also create what the store would not write itself:
 * damaged values, older table layouts and missing columns. Rows are mapped by column position, so
 * the column order checked first is a rule that the later partial SELECT statements depend on.
 */
#include <gtest/gtest.h>

#include <regex>

#include "db.h"
#include "platform.h"
#include "project_config.h"
#include "support/temp_dir.h"
#include "uuid.h"

namespace harvoke {
namespace {

using db::Database;
using models::Project;

// Each call draws a new id, so several samples fit in one table as long as their paths differ.
// Values such as node 20 and pnpm differ from the fallbacks 22 and npm, so a field lost on the way
// shows up. The second argument decides the place in the project list.
Project sample_project(const std::string& path, const std::string& updated_at = "2026-01-01T10:00:00+00:00") {
  Project p;
  p.id = uuid::new_v4();
  p.name = "Shop";
  p.path = path;
  p.stack = models::ProjectStack::Javascript;
  p.laravel_version = "11.0";
  p.php_version = "8.2";
  p.node_version = "20";
  p.package_manager = "pnpm";
  p.dev_command = "pnpm dev";
  p.database = models::DatabaseType::Mariadb;
  p.cache = models::CacheType::Valkey;
  p.queue = models::QueueType::Rabbitmq;
  p.web_server = models::WebServerType::Caddy;
  p.domain = "shop.test";
  p.use_hosts = false;
  p.status = models::ProjectStatus::Running;
  p.url = "http://shop.test";
  p.exposed = true;
  p.expose_url = "https://a.trycloudflare.com";
  // Two workers, not three: the comma belongs to the second worker's text.
  p.queue_workers = {{"default"}, {"emails, sms"}};
  p.created_at = "2026-01-01T09:00:00+00:00";
  p.updated_at = updated_at;
  return p;
}

class DatabaseTest : public ::testing::Test {
 protected:
  // Has to exist before Database::open(), which takes its path from the data folder.
  testing::TempHome home;
};

TEST_F(DatabaseTest, OpenCreatesFileTablesAndAllColumnsInOrder) {
  Database store = Database::open();
  EXPECT_EQ(Database::default_path(), home.data_dir() / "harvoke" / "harvoke.db");
  EXPECT_TRUE(std::filesystem::exists(Database::default_path()));

  // SQLite lists the columns in table order, so this checks their positions as well as their
  // names.
  auto columns = store.connection().prepare("SELECT name FROM pragma_table_info('projects')");
  std::vector<std::string> names;
  while (columns.step()) names.push_back(columns.column_text(0));
  // The first 16 are the oldest layout, and later columns follow in the order they were added. A
  // column inserted in between would shift the positions by which rows are read.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "id", "name", "path", "laravel_version", "php_version", "database_type", "cache_type",
                       "queue_type", "web_server", "domain", "status", "url", "exposed", "expose_url",
                       "created_at", "updated_at", "use_hosts", "stack", "node_version", "package_manager",
                       "dev_command", "queue_worker_count", "queue_workers", "engine_prefix", "engine_database"}));
  // Write-ahead logging lets one connection read while another writes, which matters with two
  // programs on one file.
  auto mode = store.connection().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.column_text(0), "wal");

  EXPECT_NO_THROW(Database::open()) << "opening again changes nothing";
}

TEST_F(DatabaseTest, ProjectRoundTripKeepsEveryField) {
  Database store = Database::open();
  testing::TempDir folder;
  // This file is what makes the project count as having a frontend when it is read back.
  folder.write("package.json", "{}");
  Project p = sample_project(folder.path().string());
  p.stack = models::ProjectStack::Laravel;
  store.insert_project(p);
  p.has_frontend = true;  // derived on read from the folder
  const auto read = store.get_project(p.id);
  ASSERT_TRUE(read);
  // Comparing the JSON texts covers the serialised fields at once and prints both sides on a
  // difference.
  EXPECT_EQ(json_form::dump(Json(*read)), json_form::dump(Json(p)));
  EXPECT_EQ(json_form::dump(Json(*store.get_project_by_path(p.path))), json_form::dump(Json(p)));
  EXPECT_FALSE(store.get_project("missing"));

  p.name = "Renamed";
  // Emptied optional fields have to be stored as NULL; keeping the old value would make them
  // impossible to clear.
  p.laravel_version.reset();
  p.url.reset();
  p.status = models::ProjectStatus::Error;
  p.created_at = "ignored by update";
  p.updated_at = "2026-02-01T00:00:00+00:00";
  store.update_project(p);
  const auto updated = store.get_project(p.id);
  EXPECT_EQ(updated->name, "Renamed");
  EXPECT_FALSE(updated->laravel_version);
  EXPECT_FALSE(updated->url);
  EXPECT_EQ(updated->status, models::ProjectStatus::Error);
  // The creation time is fixed at insertion: an update leaves the column alone, whatever the
  // object holds.
  EXPECT_EQ(updated->created_at, "2026-01-01T09:00:00+00:00");
}

TEST_F(DatabaseTest, WritesTheNormalizedWorkerList) {
  Database store = Database::open();
  Project p = sample_project("/p");
  // Four workers more than the limit of 16, each with a blank text, so that both the cut and the
  // treatment of blanks show.
  p.queue_workers = std::vector<models::QueueWorkerConfig>(20, {"  "});
  store.insert_project(p);
  auto row = store.connection().prepare("SELECT queue_worker_count, queue_workers FROM projects");
  ASSERT_TRUE(row.step());
  // The count column holds the length of the shortened list, so the two columns agree.
  EXPECT_EQ(row.column_int64(0), 16);
  EXPECT_EQ(json_form::parse(row.column_text(1)).size(), 16u);
  EXPECT_EQ(store.get_project(p.id)->queue_workers.front().queues, "  ") << "blank texts stored as they are";
}

TEST_F(DatabaseTest, ListIsNewestFirstAndUnknownIdsChangeNothing) {
  Database store = Database::open();
  store.insert_project(sample_project("/a", "2026-01-01T10:00:00+00:00"));
  // Half a second later than "/a". As plain text it sorts later too, because '.' (46) comes after
  // '+' (43), so fractions of a second do not upset the order.
  store.insert_project(sample_project("/b", "2026-01-01T10:00:00.5+00:00"));
  store.insert_project(sample_project("/c", "2026-01-01T09:59:59.999+00:00"));
  std::vector<std::string> order;
  for (const auto& p : store.list_projects()) order.push_back(p.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/b", "/a", "/c"}));

  Project ghost = sample_project("/ghost");
  // The ghost was never inserted: updating it must neither throw nor create a row, as the count of
  // 3 below confirms.
  EXPECT_NO_THROW(store.update_project(ghost));
  EXPECT_NO_THROW(store.delete_project(ghost.id));
  EXPECT_EQ(store.list_projects().size(), 3u);

  store.delete_project(store.get_project_by_path("/a")->id);
  EXPECT_EQ(store.list_projects().size(), 2u);
}

TEST_F(DatabaseTest, SamePathIsRefusedAndFirstRowKept) {
  Database store = Database::open();
  Project first = sample_project("/same");
  store.insert_project(first);
  // It has an id of its own, so the path is the only thing that clashes.
  Project second = sample_project("/same");
  second.name = "Other";
  try {
    store.insert_project(second);
    FAIL();
  } catch (const Error& e) {
    // SQLite's own text reaches the caller unchanged and names the column.
    EXPECT_EQ(e.message(), "UNIQUE constraint failed: projects.path");
  }
  // The refused insert must not replace the existing row, whose name is still "Shop".
  EXPECT_EQ(store.get_project_by_path("/same")->name, "Shop");
}

TEST_F(DatabaseTest, UnreadableStoredValuesFallBack) {
  Database store = Database::open();
  Project p = sample_project("/p");
  store.insert_project(p);
  // One damaged column at a time: the raw text to store, how to read the field back as text, and
  // the value it should fall back to.
  struct Case {
    std::string column;
    std::string stored;
    std::function<std::string(const Project&)> read;
    std::string expected;
  };
  // Names match exactly: a capital letter or a trailing space is enough for the fallback. For
  // workers, text that is not JSON gives the one default worker, while a valid empty list stays
  // empty.
  const std::vector<Case> cases{
      {"status", "paused", [](const Project& r) { return db::enum_str(r.status); }, "stopped"},
      {"status", "Running", [](const Project& r) { return db::enum_str(r.status); }, "stopped"},
      {"status", "running ", [](const Project& r) { return db::enum_str(r.status); }, "stopped"},
      {"status", "run\"ning", [](const Project& r) { return db::enum_str(r.status); }, "stopped"},
      {"stack", "JavaScript", [](const Project& r) { return db::enum_str(r.stack); }, "laravel"},
      {"cache_type", "memcached", [](const Project& r) { return db::enum_str(r.cache); }, "redis"},
      {"database_type", "", [](const Project& r) { return db::enum_str(r.database); }, "postgresql"},
      {"queue_workers", "not json",
       [](const Project& r) { return project_config::serialize_queue_workers(r.queue_workers); },
       R"([{"queues":"default"}])"},
      {"queue_workers", "[]",
       [](const Project& r) { return std::to_string(r.queue_workers.size()); }, "0"},
  };
  for (const auto& c : cases) {
    // A column name cannot be bound as a parameter, so it is joined into the text, while the value
    // is bound. No WHERE is needed with a single row.
    store.connection().execute("UPDATE projects SET " + c.column + " = ?1", {c.stored});
    EXPECT_EQ(c.read(*store.get_project(p.id)), c.expected) << c.column << "=" << c.stored;
  }
  // The last case left an empty list in the row, yet the normalized count still reports one
  // worker.
  EXPECT_EQ(store.get_project(p.id)->normalized_queue_worker_count(), 1u);
}

TEST_F(DatabaseTest, BrokenRowFailsTheListNamingTheColumn) {
  Database store = Database::open();
  store.insert_project(sample_project("/p"));
  // An INTEGER column keeps text that is not a number as text, so the reader meets the wrong type.
  // Unlike an unknown enum name, this has no fallback.
  store.connection().execute("UPDATE projects SET exposed = 'yes'");
  try {
    store.list_projects();
    FAIL();
  } catch (const Error& e) {
    // The short message says what failed; the column is named only in the full text with its
    // cause.
    EXPECT_EQ(e.message(), "Failed to read projects");
    EXPECT_NE(e.full_text().find("exposed"), std::string::npos);
  }
}

TEST_F(DatabaseTest, FirstSixteenColumnsReadWithDefaults) {
  Database store = Database::open();
  store.insert_project(sample_project("/p"));
  auto row = store.connection().prepare(
      "SELECT id, name, path, laravel_version, php_version, database_type, cache_type, queue_type, web_server, "
      "domain, status, url, exposed, expose_url, created_at, updated_at FROM projects");
  ASSERT_TRUE(row.step());
  const Project p = db::map_project_row(row);
  // The stored row holds false, JavaScript, 20 and pnpm. These columns are not selected, so the
  // defaults appear instead.
  EXPECT_TRUE(p.use_hosts);
  EXPECT_EQ(p.stack, models::ProjectStack::Laravel);
  EXPECT_EQ(p.node_version, "22");
  EXPECT_EQ(p.package_manager, "npm");
  EXPECT_EQ(p.dev_command, "npm run dev");
  EXPECT_EQ(p.queue_workers, models::default_queue_workers());
  // Selected columns still give their stored values; the fallback would have been postgresql.
  EXPECT_EQ(p.database, models::DatabaseType::Mariadb);
}

// Files written by earlier layouts: the 16-column table, then one stage per migration.
TEST_F(DatabaseTest, OlderFilesAreMigratedAndRead) {
  const std::string base_table =
      "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, "
      "laravel_version TEXT, php_version TEXT NOT NULL, database_type TEXT NOT NULL, cache_type TEXT NOT NULL, "
      "queue_type TEXT NOT NULL, web_server TEXT NOT NULL, domain TEXT NOT NULL, status TEXT NOT NULL DEFAULT "
      "'stopped', url TEXT, exposed INTEGER NOT NULL DEFAULT 0, expose_url TEXT, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL)";
  // The order matters: a file at stage n has the first n of these columns, as each change was made
  // on top of the one before.
  const std::vector<std::string> stages{
      "ALTER TABLE projects ADD COLUMN use_hosts INTEGER NOT NULL DEFAULT 1",
      "ALTER TABLE projects ADD COLUMN stack TEXT NOT NULL DEFAULT 'laravel'",
      "ALTER TABLE projects ADD COLUMN node_version TEXT NOT NULL DEFAULT '22'",
      "ALTER TABLE projects ADD COLUMN package_manager TEXT NOT NULL DEFAULT 'npm'",
      "ALTER TABLE projects ADD COLUMN dev_command TEXT NOT NULL DEFAULT 'npm run dev'",
      "ALTER TABLE projects ADD COLUMN queue_worker_count INTEGER NOT NULL DEFAULT 1",
  };
  // Seven files, from the bare 16 columns to 22 with all six stages applied.
  for (std::size_t applied = 0; applied <= stages.size(); ++applied) {
    testing::TempDir dir;
    const auto file = dir.path() / "old.db";
    {
      // The inner block closes this connection before the store opens the same file.
      auto old = sqlite::Connection::open(file);
      old.execute_batch(base_table);
      for (std::size_t i = 0; i < applied; ++i) old.execute_batch(stages[i]);
      // Names only the 16 base columns, so columns added by a stage take their DEFAULT, as they
      // would in a real older row.
      old.execute(
          "INSERT INTO projects (id, name, path, laravel_version, php_version, database_type, cache_type, "
          "queue_type, web_server, domain, status, url, exposed, expose_url, created_at, updated_at) VALUES "
          "('old', 'Legacy', '/legacy', NULL, '8.1', 'mysql', 'file', 'database', 'nginx', 'legacy.test', "
          "'running', NULL, 0, NULL, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')");
    }
    Database store = Database::open_file(file);
    const auto p = store.get_project("old");
    ASSERT_TRUE(p) << applied;
    EXPECT_EQ(p->name, "Legacy");
    EXPECT_EQ(p->database, models::DatabaseType::Mysql);
    EXPECT_EQ(p->status, models::ProjectStatus::Running);
    EXPECT_TRUE(p->use_hosts);
    EXPECT_EQ(p->stack, models::ProjectStack::Laravel);
    EXPECT_EQ(p->node_version, "22");
    EXPECT_EQ(p->package_manager, "npm");
    EXPECT_EQ(p->dev_command, "npm run dev");
    EXPECT_EQ(p->queue_workers, models::default_queue_workers()) << applied;
    // Wherever a file started, opening brings it to 25 columns; even the newest stage still lacks
    // queue_workers, engine_prefix and engine_database.
    auto count = store.connection().prepare("SELECT count(*) FROM pragma_table_info('projects')");
    count.step();
    EXPECT_EQ(count.column_int64(0), 25) << applied;
  }
}

TEST_F(DatabaseTest, WorkerCountWithoutWorkerListColumn) {
  // Pairs of stored count and resulting number of workers: 3 stays, 0 becomes 1, and 40 is cut to
  // 16. A negative count also ends at 16, not at 1.
  for (const auto& [stored, expected] : std::vector<std::pair<int64_t, std::size_t>>{{3, 3}, {0, 1}, {40, 16},
                                                                                       {-2, 16}}) {
    testing::TempDir dir;
    const auto file = dir.path() / "old.db";
    // The temporary store is destroyed at the end of this statement, before the raw connection
    // changes the table.
    Database::open_file(file).insert_project(sample_project("/w"));
    {
      // Rebuild the table as it was before the worker-list column existed.
      auto raw = sqlite::Connection::open(file);
      raw.execute_batch("ALTER TABLE projects DROP COLUMN queue_workers");
      raw.execute("UPDATE projects SET queue_worker_count = ?1", {stored});
    }
    // Reading by position through a statement without the last column.
    Database store = Database::open_file(file);
    // Opening the file adds the dropped column again, so it is left out here by naming the first
    // 22 columns. With no list to read, the mapping derives the workers from the count.
    auto row = store.connection().prepare(
        "SELECT id, name, path, laravel_version, php_version, database_type, cache_type, queue_type, "
        "web_server, domain, status, url, exposed, expose_url, created_at, updated_at, use_hosts, stack, "
        "node_version, package_manager, dev_command, queue_worker_count FROM projects");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(db::map_project_row(row).queue_workers.size(), expected) << stored;
  }
}

TEST_F(DatabaseTest, SettingsUpsert) {
  Database store = Database::open();
  // A key that was never set reads as no value, not as an error.
  EXPECT_FALSE(store.get_setting("hosts_preference"));
  store.set_setting("hosts_preference", "always");
  // Setting the same key again replaces the value instead of failing on the existing row.
  store.set_setting("hosts_preference", "never");
  EXPECT_EQ(store.get_setting("hosts_preference"), "never");
}

TEST_F(DatabaseTest, AuditEntriesNewestFirstWithClampAndFilter) {
  Database store = Database::open();
  // Even values of i go to "p1" and ids start at 1, so that project owns the odd ids 1 to 509,
  // while the other rows have no project.
  for (int i = 0; i < 510; ++i) {
    store.connection().execute(
        "INSERT INTO audit_log (project_id, tool, command, container, exit_code, created_at) "
        "VALUES (?1, 'exec', 'ls', 'app', 0, 't')",
        {i % 2 == 0 ? sqlite::Value(std::string("p1")) : sqlite::Value(nullptr)});
  }
  // Row 511 fills only two columns, to show how the missing ones are reported.
  store.connection().execute("INSERT INTO audit_log (tool, created_at) VALUES ('status', 't')");
  // A limit of 0 is raised to 1 and, without a project filter, gives the newest row.
  const auto one = store.list_audit_entries(std::nullopt, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, 511);
  // Missing values appear as null; their keys are not left out.
  EXPECT_EQ(json_form::dump(Json(one[0])),
            R"({"id":511,"project_id":null,"tool":"status","command":null,"container":null,"exit_code":null,"created_at":"t"})");
  // 511 rows exist, but one answer is capped at 500.
  EXPECT_EQ(store.list_audit_entries(std::nullopt, 1000).size(), 500u);
  const auto filtered = store.list_audit_entries("p1", 3);
  ASSERT_EQ(filtered.size(), 3u);
  // The newest rows of "p1" are 509, 507 and 505, so the filter applies before the limit;
  // otherwise the rows in between would take up places.
  EXPECT_EQ(filtered[0].id, 509);
  EXPECT_EQ(filtered[1].id, 507);
  // A stored 0 stays 0 and is not confused with a missing exit code.
  EXPECT_EQ(filtered[0].exit_code, 0);
}

TEST_F(DatabaseTest, SecondConnectionSeesWritesUnderWal) {
  // Both connections stay open on one file, as in two running programs. A change made through
  // either has to show in the other without reopening, so neither may answer from a copy it kept.
  Database desktop = Database::open();
  Database mcp = Database::open();
  Project p = sample_project("/shared");
  desktop.insert_project(p);
  ASSERT_TRUE(mcp.get_project(p.id));
  p.status = models::ProjectStatus::Stopped;
  mcp.update_project(p);
  EXPECT_EQ(desktop.get_project(p.id)->status, models::ProjectStatus::Stopped);
}

TEST_F(DatabaseTest, OpenFailures) {
  {
    testing::ScopedEnv no_home("HOME", std::nullopt);
    // The XDG rules call for absolute paths, so a relative value does not count as a data folder.
    testing::ScopedEnv no_xdg("XDG_DATA_HOME", "relative/path");
    // Without HOME the password database still names a home; only check the message when none exists.
    if (!platform::data_dir()) {
      try {
        Database::open();
        FAIL();
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Could not determine data directory");
      }
    }
  }
  testing::TempDir dir;
  // Writing a file below it turns "harvoke.db" into a folder, which SQLite cannot open as a
  // database.
  dir.write("harvoke.db/blocker", "");
  try {
    Database::open_file(dir.path() / "harvoke.db");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to open SQLite database");
  }
}

TEST(Timestamps, NowIsoForm) {
  // The fraction is either absent or exactly 3, 6 or 9 digits long, and the offset is written as
  // +00:00, not as Z.
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  // Several readings, because the length of the fraction can differ from one moment to the next.
  for (int i = 0; i < 20; ++i) {
    const std::string now = db::now_iso();
    EXPECT_TRUE(std::regex_match(now, form)) << now;
  }
  EXPECT_EQ(uuid::new_v4().size(), 36u);
  // The text is grouped 8-4-4-4-12, so index 14 (8 + 1 + 4 + 1) is the first digit of the third
  // group, which holds the version.
  EXPECT_EQ(uuid::new_v4()[14], '4');
}

}  // namespace
}  // namespace harvoke
