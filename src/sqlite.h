// A thin RAII layer over the SQLite C API: one connection, prepared statements, bound values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace harvoke::sqlite {

// A parameter value: NULL, integer or text.
using Value = std::variant<std::nullptr_t, int64_t, std::string>;

inline Value optional_text(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

class Statement;

class Connection {
 public:
  // Opens read-write, creating the file, with URI names and no per-connection mutex.
  static Connection open(const std::filesystem::path& file);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  void set_busy_timeout(int milliseconds);
  // Runs a script of one or more statements; throws Error with SQLite's message.
  void execute_batch(const std::string& sql);
  // Runs one statement with numbered parameters ?1, ?2, ...; answers the changed-row count.
  int64_t execute(const std::string& sql, const std::vector<Value>& params = {});
  Statement prepare(const std::string& sql);
  int64_t last_insert_rowid() const;

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  void bind_all(const std::vector<Value>& params);
  // Advances to the next row; false when the statement is done.
  bool step();

  int column_count() const;
  bool column_is_null(int index) const;
  // Reading fails with an Error that names the column on NULL, wrong type or invalid UTF-8.
  std::string column_text(int index) const;
  std::optional<std::string> column_optional_text(int index) const;
  int64_t column_int64(int index) const;
  int32_t column_int32(int index) const;
  std::optional<int32_t> column_optional_int32(int index) const;
  std::string column_name(int index) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace harvoke::sqlite
