/*
 * Checks that reading the settings gives built-in defaults when nothing is stored, and that a
 * stored value replaces its default only when it is not empty.
 */
#include "dev_settings.h"

#include <gtest/gtest.h>

#include "db.h"
#include "support/temp_dir.h"

namespace harvoke::dev_settings {
namespace {

TEST(DevSettings, DefaultsWhenNothingIsStored) {
  testing::TempHome home;
  const auto settings = read();
  EXPECT_EQ(settings.db_user, "harvoke");
  EXPECT_EQ(settings.db_password, "mulvox");
  EXPECT_EQ(settings.db_root_password, "kelpwarden");
  EXPECT_EQ(settings.spx_key, "qzj");
}

TEST(DevSettings, StoredValuesWinEmptyOnesDoNot) {
  testing::TempHome home;
  auto database = db::Database::open();
  database.set_setting(kDbPasswordKey, "s3cret");
  database.set_setting(kSpxKeyKey, "key2");
  database.set_setting(kDbUserKey, "");

  // The two reads, one through the open database and one without it, must agree, so the second has
  // to find the rows written above.
  for (const auto& settings : {read(&database), read()}) {
    EXPECT_EQ(settings.db_user, "harvoke");
    EXPECT_EQ(settings.db_password, "s3cret");
    EXPECT_EQ(settings.db_root_password, "kelpwarden");
    EXPECT_EQ(settings.spx_key, "key2");
  }
}

}  // namespace
}  // namespace harvoke::dev_settings
