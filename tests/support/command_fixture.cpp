/*
 * Sets up the state that command tests start from and gives them direct access to the stored
 * project rows, past the commands under test.
 */
#include "support/command_fixture.h"

namespace harvoke::testing {

// Members are built in declaration order, so the temporary HOME is in place before the database
// opens.
CommandTest::CommandTest() : state_(db::Database::open()) {
  fresh_fakes();
  shop_.id = "0b7c6a4e-5d1f-4c33-9f0e-2a8d7b1c9e10";
  shop_.name = "Shop";
  shop_.path = folder_.write("shop/package.json", "{}").parent_path().string();
  shop_.domain = "shop.test";
  shop_.use_hosts = false;
  shop_.has_frontend = true;  // as every read derives it from package.json
  shop_.created_at = shop_.updated_at = kLongAgo;
  state_.db.with([&](db::Database& db) { db.insert_project(shop_); });
}

// References from an earlier call dangle afterwards, since the old set is destroyed.
FakeTools& CommandTest::fresh_fakes(bool with_docker) {
  fakes_.reset();
  fakes_.emplace();
  if (with_docker) fakes_->install("docker");
  return *fakes_;
}

std::optional<models::Project> CommandTest::stored(const std::string& id) {
  return state_.db.with([&](db::Database& db) { return db.get_project(id); });
}

void CommandTest::store(const models::Project& project) {
  state_.db.with([&](db::Database& db) { db.update_project(project); });
}

}  // namespace harvoke::testing
