// The development credentials of every project's services and the SPX key: settings of the
// application database, each with its default. Read at the moment of use, never cached.
#pragma once

#include <string>

namespace harvoke::db {
class Database;
}

namespace harvoke::dev_settings {

struct DevSettings {
  std::string db_user = "harvoke";
  std::string db_password = "mulvox";       // the database user's and the broker's password
  std::string db_root_password = "kelpwarden";
  std::string spx_key = "qzj";
};

// Setting keys in the settings table.
inline constexpr const char* kDbUserKey = "dev_db_user";
inline constexpr const char* kDbPasswordKey = "dev_db_password";
inline constexpr const char* kDbRootPasswordKey = "dev_db_root_password";
inline constexpr const char* kSpxKeyKey = "spx_key";

// Reads the settings through `database`, or, when none is given, through a short-lived
// connection to the application database. A value that is missing, empty or cannot be read
// takes its default.
DevSettings read(db::Database* database = nullptr);

}  // namespace harvoke::dev_settings
