/*
 * Overlays stored settings on the built-in defaults, one key at a time, so a failure midway keeps
 * the values already read.
 */
#include "dev_settings.h"

#include <optional>

#include "db.h"

namespace harvoke::dev_settings {

namespace {

void read_into(db::Database& database, const char* key, std::string& value) {
  const std::optional<std::string> stored = database.get_setting(key);
  if (stored && !stored->empty()) value = *stored;
}

}  // namespace

DevSettings read(db::Database* database) {
  DevSettings settings;
  try {
    std::optional<db::Database> own;
    // `own` is declared outside this condition so that the connection it holds outlives the line
    // and serves all four reads below.
    if (database == nullptr) database = &own.emplace(db::Database::open());
    read_into(*database, kDbUserKey, settings.db_user);
    read_into(*database, kDbPasswordKey, settings.db_password);
    read_into(*database, kDbRootPasswordKey, settings.db_root_password);
    read_into(*database, kSpxKeyKey, settings.spx_key);
  } catch (const std::exception&) {
    // An unreadable store leaves the remaining values at their defaults.
  }
  return settings;
}

}  // namespace harvoke::dev_settings
