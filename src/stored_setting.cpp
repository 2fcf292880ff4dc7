#include "stored_setting.h"

#include "db.h"

namespace harvoke::stored_setting {

std::string read_or(const std::string& key, std::string fallback) {
  try {
    auto database = db::Database::open();
    if (auto value = database.get_setting(key); value && !value->empty()) return *value;
  } catch (const std::exception&) {
    // An unreadable store leaves the fallback.
  }
  return fallback;
}

}  // namespace harvoke::stored_setting
