/*
 * Wraps SQLite handles in move-only owners and turns failing result codes into Error. A Connection
 * prepares a Statement, which is bound, stepped and then read column by column while a row is
 * current. The Statement borrows the connection's handle for error messages, so it must not
 * outlive the Connection.
 */
#include "sqlite.h"

#include <sqlite3.h>

#include <limits>

#include "error.h"
#include "text.h"

namespace harvoke::sqlite {

namespace {

// Call this right after the failing call, since a later call on the same connection can replace
// the message.
[[noreturn]] void fail(sqlite3* db) { throw Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory"); }

}  // namespace

Connection Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message lives in that
    // handle, so it is copied before the close; without a handle, the text comes from the result
    // code.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw Error(message);
  }
  // Keeps result codes in their primary form, without the extended detail bits.
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

// The source is left with null, which sqlite3_close accepts as a no-op, so the handle is closed
// once.
Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check, self-assignment would close the handle and then keep it.
  if (this != &other) {
    sqlite3_close(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

// sqlite3_close refuses to close while prepared statements remain, so they must be finalized
// first.
Connection::~Connection() { sqlite3_close(db_); }

void Connection::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

void Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied and then freed before the throw.
    std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw Error(text);
  }
}

int64_t Connection::execute(const std::string& sql, const std::vector<Value>& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  // Rows are discarded; stepping to the end makes the statement finish before the changes are
  // counted.
  while (statement.step()) {
  }
  // SQLite counts the latest INSERT, UPDATE or DELETE here, so another kind of statement leaves
  // the earlier count in place.
  return sqlite3_changes64(db_);
}

Statement Connection::prepare(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // The null last argument drops the tail pointer: only the first statement in the text is
  // compiled.
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    fail(db_);
  }
  return Statement(db_, stmt);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Clearing the source leaves its destructor a null to finalize, which SQLite ignores.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind_all(const std::vector<Value>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] fills ?1. Surplus values fail with a range
    // error, while parameters left without a value stay NULL.
    const int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(params[i])) {
      rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* number = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(stmt_, index, *number);
    } else {
      const auto& value = std::get<std::string>(params[i]);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so `params` may be destroyed before the
      // statement is stepped.
      rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(db_);
  }
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Anything other than a row or completion throws, including a busy database.
  fail(db_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  // Falls back to the column number, so building an error message does not fail on a missing name.
  return name != nullptr ? name : std::to_string(index);
}

std::string Statement::column_text(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  // Checked before reading, because sqlite3_column_text would silently convert a number to text.
  if (type != SQLITE_TEXT) {
    const char* kind = type == SQLITE_NULL ? "Null" : type == SQLITE_INTEGER ? "Integer"
                       : type == SQLITE_FLOAT ? "Real" : "Blob";
    throw Error("Invalid column type " + std::string(kind) + " at index: " + std::to_string(index) +
                ", name: " + column_name(index));
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The length is asked for after the text, as SQLite advises, since fetching the text may convert
  // it. Using the explicit length also keeps embedded zero bytes.
  std::string value(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  if (!text::is_valid_utf8(value)) {
    throw Error("Invalid UTF-8 text at index: " + std::to_string(index) + ", name: " + column_name(index));
  }
  return value;
}

std::optional<std::string> Statement::column_optional_text(int index) const {
  // Only NULL becomes nullopt; a value of another wrong type still throws.
  if (column_is_null(index)) return std::nullopt;
  return column_text(index);
}

int64_t Statement::column_int64(int index) const {
  // Reals and numeric text are refused too, where SQLite itself would convert them.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    throw Error("Invalid column type at index: " + std::to_string(index) + ", name: " + column_name(index) +
                " (expected an integer)");
  }
  return sqlite3_column_int64(stmt_, index);
}

int32_t Statement::column_int32(int index) const {
  const int64_t value = column_int64(index);
  // Checked before narrowing: 2147483647 passes, while 2147483648 throws instead of wrapping.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw Error("Integer " + std::to_string(value) + " out of range at index " + std::to_string(index) +
                ", name: " + column_name(index));
  }
  return static_cast<int32_t>(value);
}

std::optional<int32_t> Statement::column_optional_int32(int index) const {
  if (column_is_null(index)) return std::nullopt;
  return column_int32(index);
}

}  // namespace harvoke::sqlite
