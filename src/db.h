// The store of both programs: projects, settings and the audit log in harvoke.db.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models.h"
#include "sqlite.h"

namespace harvoke::db {

class Database {
 public:
  // Opens (and creates or upgrades) harvoke.db in the "harvoke" folder of the data folder. Rows
  // stored without engine names get theirs here, once: those they have used so far, made apart.
  static Database open();
  // The same steps on an explicit file, whose parent folder is created when missing.
  static Database open_file(const std::filesystem::path& file);
  // The file `open` uses: <data folder>/harvoke/harvoke.db.
  static std::filesystem::path default_path();

  std::optional<models::Project> get_project(const std::string& id);
  std::optional<models::Project> get_project_by_path(const std::string& path);
  // Most recently updated first.
  std::vector<models::Project> list_projects();
  // A record without engine names is stored with those of a new project of its name, each made
  // apart with a hash of its id when another row holds it. Given names that another row holds
  // fail with SQLite's constraint message.
  void insert_project(const models::Project& project);
  // Writes every column but id, created_at and the engine names; an unknown id changes nothing.
  void update_project(const models::Project& project);
  void delete_project(const std::string& id);

  std::optional<std::string> get_setting(const std::string& key);
  void set_setting(const std::string& key, const std::string& value);

  // Newest first; the limit is clamped to 1..500.
  std::vector<models::AuditLogEntry> list_audit_entries(const std::optional<std::string>& project_id,
                                                        uint32_t limit);
  // One audit row stamped with the current time; answers its row id.
  int64_t insert_audit_entry(const std::optional<std::string>& project_id, const std::string& tool,
                             const std::optional<std::string>& command, const std::optional<std::string>& container,
                             std::optional<int32_t> exit_code);
  // Fills in the outcome of an audit row inserted before its command ran.
  void complete_audit_entry(int64_t id, int32_t exit_code, const std::string& container);

  sqlite::Connection& connection() { return connection_; }

 private:
  explicit Database(sqlite::Connection connection) : connection_(std::move(connection)) {}
  std::optional<models::Project> query_one_project(const std::string& sql, const std::string& param);

  sqlite::Connection connection_;
};

// Reads a "SELECT *" row of projects by position; older files lack the migrated columns.
models::Project map_project_row(const sqlite::Statement& row);

// Stored enumeration text: anything that is not exactly one of the texts reads as the first value.
// The stored text read as the body of a JSON string; none when that is not a valid string.
std::optional<std::string> decode_stored_text(std::string_view stored);

template <TextEnum E>
E parse_enum(std::string_view stored) {
  const auto decoded = decode_stored_text(stored);
  if (!decoded) return static_cast<E>(0);
  return enum_from_text<E>(*decoded).value_or(static_cast<E>(0));
}

template <TextEnum E>
std::string enum_str(E value) {
  return std::string(enum_text(value));
}

// The current UTC time, RFC 3339 with "+00:00" and a fraction only when non-zero.
std::string now_iso();

}  // namespace harvoke::db
