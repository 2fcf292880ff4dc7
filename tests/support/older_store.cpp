/*
 * Creates an SQLite file with a projects table of a fixed older shape and fills it with the given
 * rows. The table is spelled out in plain SQL, so its columns stay as they are whatever the
 * program's present schema looks like.
 */
#include "support/older_store.h"

#include "sqlite.h"

namespace harvoke::testing {

void write_older_store(const std::filesystem::path& file, const std::vector<OlderRow>& rows) {
  std::filesystem::create_directories(file.parent_path());
  auto old = sqlite::Connection::open(file);
  old.execute_batch(
      "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE, "
      "laravel_version TEXT, php_version TEXT NOT NULL, database_type TEXT NOT NULL, cache_type TEXT NOT NULL, "
      "queue_type TEXT NOT NULL, web_server TEXT NOT NULL, domain TEXT NOT NULL, status TEXT NOT NULL DEFAULT "
      "'stopped', url TEXT, exposed INTEGER NOT NULL DEFAULT 0, expose_url TEXT, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, use_hosts INTEGER NOT NULL DEFAULT 1, stack TEXT NOT NULL DEFAULT 'laravel', "
      "node_version TEXT NOT NULL DEFAULT '22', package_manager TEXT NOT NULL DEFAULT 'npm', dev_command TEXT "
      "NOT NULL DEFAULT 'npm run dev', queue_worker_count INTEGER NOT NULL DEFAULT 1, queue_workers TEXT NOT "
      "NULL DEFAULT '[{\"queues\":\"default\"}]')");
  for (const auto& [id, name, created_at, database] : rows) {
    // The id also makes the path and the domain: "a" gives /code/a and a.test. The time ?3 fills
    // both created_at and updated_at, and columns not named here, such as status and stack, take
    // their defaults.
    old.execute(
        "INSERT INTO projects (id, name, path, php_version, database_type, cache_type, queue_type, web_server, "
        "domain, created_at, updated_at) VALUES (?1, ?2, '/code/' || ?1, '8.3', ?4, 'redis', 'redis', "
        "'nginx', ?1 || '.test', ?3, ?3)",
        {id, name, created_at, database});
  }
}

}  // namespace harvoke::testing
